#include <QApplication>
#include <QIcon>
#include <cstdio>

#include "app/qt/qt_main_dialog.h"
#include "platform/platform.h"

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
    kelvask::platform::calls.endProcess(0);
}

}  // namespace

int main(int argc, char** argv) {
    // Before Qt starts any thread of its own.
    kelvask::platform::calls.endOnRequestBetweenWrites();
    kelvask::platform::calls.stopOnRequestBetweenLeases();
    previousHandler = qInstallMessageHandler(exitQuietlyOnFatal);
    // A directory given (a file manager's "Create checksum listing") fills the
    // directory field; nothing else of the command line reaches Qt, which would
    // act on options of its own in ours (-reverse, -style, -platform...).
    const char* directory = argc == 2 ? argv[1] : nullptr;
    static int argumentCount = 1;
    static char programName[] = "kelvask";
    static char* arguments[] = {programName, nullptr};
    QApplication application(argumentCount, arguments);
    QGuiApplication::setDesktopFileName(QStringLiteral("kelvask"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/kelvask.png")));

    static kelvask::QtMainDialog dialog(nullptr, directory);
    dialog.exec();

    // A scan still running ends here with the process, once a listing write
    // in progress is done: the listing keeps its header and whole records.
    std::fflush(nullptr);
    kelvask::platform::calls.endProcess(0);
}
