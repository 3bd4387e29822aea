#include "crashhelper/app/crash_cards.h"

#include "crashhelper/app/accessibility.h"
#include "crashhelper/app/crash_theme.h"

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace ql {

QPlainTextEdit *addCrashTextSection(QVBoxLayout *into, const char *cardName, const QString &title,
                                    const QString &viewDescription)
{
    QFrame *card = makeCrashCard(cardName, into->parentWidget());
    describeWidget(card, title);
    into->addWidget(card, 1);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(8);
    QLabel *sectionTitle = makeCrashLabel("crashSectionTitle", title, card);
    describeWidget(sectionTitle, title);
    layout->addWidget(sectionTitle);
    auto *view = new QPlainTextEdit(card);
    view->setReadOnly(true);
    // Reachable and readable from the keyboard; Tab moves on instead of staying.
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->setTabChangesFocus(true);
    view->setFocusPolicy(Qt::StrongFocus);
    view->setMinimumHeight(kCrashTextViewMinimumHeight);
    describeWidget(view, title, viewDescription);
    sectionTitle->setBuddy(view);
    layout->addWidget(view, 1);
    return view;
}

QVBoxLayout *setUpCrashDialog(QDialog *dialog, const QString &windowTitle, const QSize &size,
                              const QString &accessibleName)
{
    dialog->setWindowTitle(windowTitle);
    dialog->setModal(true);
    dialog->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    dialog->resize(size);

    auto *outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(0);
    QFrame *rootCard = makeCrashCard("crashRootCard", dialog);
    describeWidget(rootCard, accessibleName);
    outer->addWidget(rootCard);
    auto *rootLayout = new QVBoxLayout(rootCard);
    rootLayout->setContentsMargins(16, 16, 16, 16);
    rootLayout->setSpacing(12);
    return rootLayout;
}

QVBoxLayout *addCrashDialogHero(QVBoxLayout *rootLayout, const QString &accessibleName)
{
    QFrame *heroCard = makeCrashCard("crashHeroCard", rootLayout->parentWidget());
    describeWidget(heroCard, accessibleName);
    rootLayout->addWidget(heroCard, 0);
    auto *heroLayout = new QVBoxLayout(heroCard);
    heroLayout->setContentsMargins(16, 14, 16, 14);
    heroLayout->setSpacing(8);
    return heroLayout;
}

} // namespace ql
