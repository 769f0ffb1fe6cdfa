#include "app/session.h"
#include "cli/clicommands.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QTextStream>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The command line's standard error carries the program's own texts; Qt's notes about its
// environment (a runtime folder, a platform plugin) are not for its users. Errors still show, and
// an error Qt cannot go on after (a platform plugin that cannot be loaded) ends the program with
// the usual failure status and a word of its own, not with an abort.
void quietMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg)
        QTextStream(stderr) << message << '\n';
    if (type == QtFatalMsg) {
        const QString first = message.section(QLatin1Char('\n'), 0, 0);
        QTextStream(stderr) << "tovrel-cli: 无法启动"
                            << (message.contains(QLatin1String("platform plugin"))
                                    ? QStringLiteral("：图形平台插件无法加载（-platform 或 QT_QPA_PLATFORM "
                                                     "所指的插件不可用）")
                                    : QStringLiteral("（") + first + QStringLiteral("）"))
                            << '\n';
        std::_Exit(1);
    }
}

// Qt's own options that take a value (the others stand alone).
bool isQtOptionWithValue(const char* name) {
    for (const char* option : {"platform", "platformpluginpath", "platformtheme", "plugin", "qmljsdebugger",
                               "qwindowgeometry", "geometry", "qwindowtitle", "title", "qwindowicon", "icon",
                               "display", "name", "session", "style", "stylesheet", "dialogs"})
        if (std::strcmp(name, option) == 0)
            return true;
    return false;
}

bool isQtOption(const char* name) {
    for (const char* option : {"reverse", "nograb", "dograb", "sync", "widgetcount", "testability"})
        if (std::strcmp(name, option) == 0)
            return true;
    return isQtOptionWithValue(name);
}

// Splits the command line: Qt reads its own options only where the program's options stand, before
// the command; everything from the command on (and after "--") belongs to the program.
void splitArguments(int argc, char** argv, std::vector<char*>& forQt, QStringList& forProgram) {
    forQt.push_back(argv[0]);
    int i = 1;
    while (i < argc) {
        const char* arg = argv[i];
        if (arg[0] != '-' || std::strcmp(arg, "--") == 0)
            break;
        const char* name = arg + (arg[1] == '-' ? 2 : 1);
        if (std::strcmp(name, "workdir") == 0 || std::strcmp(name, "cookies") == 0) {
            forProgram << QString::fromLocal8Bit(arg);
            if (i + 1 < argc)
                forProgram << QString::fromLocal8Bit(argv[i + 1]);
            i += 2;
            continue;
        }
        if (!isQtOption(name)) {
            forProgram << QString::fromLocal8Bit(arg); // the program's own, or refused by it
            ++i;
            continue;
        }
        forQt.push_back(argv[i++]);
        if (isQtOptionWithValue(name) && i < argc)
            forQt.push_back(argv[i++]);
    }
    for (; i < argc; ++i)
        forProgram << QString::fromLocal8Bit(argv[i]);
    forQt.push_back(nullptr);
}

} // namespace

int main(int argc, char** argv) {
    TSession::SuitLargeTexts();
    TSession::KeepRootAtHome();
    qInstallMessageHandler(quietMessages);
    TSession::IgnoreBrokenPipes();
    // Drawing watermarks needs the fonts of a GUI application; the command line never shows a
    // window, so it runs on the offscreen platform unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::vector<char*> qtArguments;
    QStringList arguments;
    splitArguments(argc, argv, qtArguments, arguments);
    int qtCount = int(qtArguments.size()) - 1;
    QGuiApplication app(qtCount, qtArguments.data());
    QCoreApplication::setApplicationName(QStringLiteral("tovrel-cli"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    // The state files live beside the program unless --workdir names another folder: a program
    // whose folder cannot be found writes nowhere else instead.
    if (const TStatus found = TSession::FindProgramFolder(); !found) {
        err << "tovrel-cli: 找不到程序的工作文件夹（" << found.error().Detail << "）\n";
        return 1;
    }
    return RunCli(arguments, out, err);
}
