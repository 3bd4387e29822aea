// The start-up baseline of bench/run.sh: the least a Qt Widgets program does
// to show a window, built with the helper's compiler, flags and Qt.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Crash Quorlane"));
    window.resize(980, 760);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Quorlane a detecte un crash."), &window));
    window.show();
    return QApplication::exec();
}
