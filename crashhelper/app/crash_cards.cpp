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
                                    const QString &viewName, const QString &viewDescription)
{
    // The card itself stays unnamed: its title label says what it holds, and
    // a voice would otherwise read the title once for the card, once for the
    // label and once for the view.
    QFrame *card = makeCrashCard(cardName, into->parentWidget());
    into->addWidget(card, 1);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(8);
    QLabel *sectionTitle = makeCrashLabel("crashSectionTitle", title, card);
    describeWidget(sectionTitle, spokenFrench(title));
    layout->addWidget(sectionTitle);
    auto *view = new QPlainTextEdit(card);
    view->setReadOnly(true);
    // Reachable and readable from the keyboard; Tab moves on instead of staying.
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->setTabChangesFocus(true);
    view->setFocusPolicy(Qt::StrongFocus);
    view->setMinimumHeight(kCrashTextViewMinimumHeight);
    describeWidget(view, viewName, viewDescription);
    sectionTitle->setBuddy(view);
    layout->addWidget(view, 1);
    return view;
}

QVBoxLayout *setUpCrashDialog(QDialog *dialog, const QString &windowTitle, const QSize &size)
{
    dialog->setWindowTitle(windowTitle);
    dialog->setModal(true);
    dialog->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    dialog->resize(size);

    auto *outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(0);
    // Unnamed: the dialog's title already names what it holds.
    QFrame *rootCard = makeCrashCard("crashRootCard", dialog);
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
