#include <unistd.h>
#include <QApplication>
#include <QIcon>
#include <cstdio>

#include "app/qt/qt_main_dialog.h"

namespace {

QtMessageHandler previousHandler = nullptr;

// The process ends with code 0 whatever happens to the dialog, also when
// Qt gives up before it can show one (no display, for instance).
void exitQuietlyOnFatal(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        if (previousHandler != nullptr) previousHandler(type, context, text);
        return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(text));
    std::fflush(nullptr);
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    previousHandler = qInstallMessageHandler(exitQuietlyOnFatal);
    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("kelvask"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/kelvask.png")));

    static kelvask::QtMainDialog dialog;
    dialog.exec();

    // A scan still running ends here with the process; what it wrote stays.
    std::fflush(nullptr);
    _exit(0);
}
