// Stands in for the external programs the helper starts. The mode comes from
// QL_TEST_TOOL_MODE; files and values from the other QL_TEST_TOOL_* variables.
//
//   record   writes its arguments, working folder, the safe-mode switches and
//            the regular-expression JIT setting as JSON to QL_TEST_TOOL_OUTPUT,
//            then exits 0 (restarted application, debugger)
//   output   prints QL_TEST_TOOL_STDOUT / QL_TEST_TOOL_STDERR, then exits with
//            QL_TEST_TOOL_EXIT_CODE (a debugger or any tool that answers)
//   sleep    sleeps QL_TEST_TOOL_SLEEP_MS (default 60000) then exits 0
//   linger   sleeps QL_TEST_TOOL_SLEEP_MS (default 60000), then writes the
//            marker file QL_TEST_TOOL_OUTPUT and exits 0 (shows whether a
//            child was stopped before its time)
//   partial  writes a few bytes to QL_TEST_TOOL_PARTIAL at once, then acts
//            like linger (an archiver caught half-way through its archive)
//   stubborn like partial, but ignores the request to end (SIGTERM where
//            there is one), so only a kill stops it
//   broken   writes a few bytes to QL_TEST_TOOL_PARTIAL, then exits with
//            QL_TEST_TOOL_EXIT_CODE (default 1) (an archiver that fails
//            half-way through its archive)
//   drain    reads standard input to its end, then writes a few bytes to
//            QL_TEST_TOOL_PARTIAL and exits 0 (a program such as older
//            PowerShell that waits for the end of its input before it ends)
//   crash    aborts
// An archiver writes where its command line tells it: when an argument is an
// absolute path ending in ".zip", or a PowerShell command with such a
// -DestinationPath, QL_TEST_TOOL_PARTIAL is taken in that archive's folder
// (same file name), beside the archive it was asked for. "record" also writes
// that archive path as "archive".
#include "tests/support/binary_output.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// The archive a command line asks for, empty when none: an absolute path
// ending in ".zip" as an argument of its own, or the quoted -DestinationPath
// of a PowerShell command (quotes doubled, wildcards escaped with '`').
QString requestedArchive()
{
    const QStringList all = QCoreApplication::arguments();
    for (qsizetype i = 1; i < all.size(); ++i) {
        const QString &argument = all.at(i);
        if (argument.endsWith(QLatin1StringView(".zip")) && QDir::isAbsolutePath(argument))
            return argument;
        const QLatin1StringView option("-DestinationPath '");
        const qsizetype start = argument.indexOf(option);
        if (start < 0)
            continue;
        QString path;
        for (qsizetype at = start + option.size(); at < argument.size(); ++at) {
            const QChar c = argument.at(at);
            if (c == QLatin1Char('\'') || c == QChar(0x2019)) {
                if (at + 1 < argument.size() && argument.at(at + 1) == c) {
                    path.append(c);
                    ++at;
                    continue;
                }
                break;
            }
            if (c == QLatin1Char('`') && at + 1 < argument.size()) {
                path.append(argument.at(++at));
                continue;
            }
            path.append(c);
        }
        if (QDir::isAbsolutePath(path))
            return QDir::fromNativeSeparators(path);
    }
    return {};
}

int record()
{
    QJsonObject out;
    QJsonArray arguments;
    const QStringList all = QCoreApplication::arguments();
    for (qsizetype i = 1; i < all.size(); ++i)
        arguments.append(all.at(i));
    out.insert(QStringLiteral("program"), all.value(0));
    out.insert(QStringLiteral("arguments"), arguments);
    out.insert(QStringLiteral("archive"), requestedArchive());
    out.insert(QStringLiteral("workingDirectory"), QDir::currentPath());
    QJsonObject environment;
    const char *names[] = {"QL_SAFE_MODE", "QL_DISABLE_SESSION_RESTORE",
                           "QL_DISABLE_OPTIONAL_PLUGINS", "QL_SAFE_MODE_REASON", "QL_CRASH_ROOT",
                           "QT_ENABLE_REGEXP_JIT"};
    for (const char *name : names) {
        if (qEnvironmentVariableIsSet(name))
            environment.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
    }
    out.insert(QStringLiteral("environment"), environment);

    QSaveFile file(qEnvironmentVariable("QL_TEST_TOOL_OUTPUT"));
    if (!file.open(QIODevice::WriteOnly))
        return 3;
    file.write(QJsonDocument(out).toJson());
    return file.commit() ? 0 : 3;
}

int output()
{
    ql::test::useBinaryOutput();
    const QByteArray out = qgetenv("QL_TEST_TOOL_STDOUT");
    const QByteArray err = qgetenv("QL_TEST_TOOL_STDERR");
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fwrite(err.constData(), 1, size_t(err.size()), stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    bool ok = false;
    const int code = qEnvironmentVariableIntValue("QL_TEST_TOOL_EXIT_CODE", &ok);
    return ok ? code : 0;
}

QString partialPath()
{
    const QString partial = qEnvironmentVariable("QL_TEST_TOOL_PARTIAL");
    const QString archive = requestedArchive();
    if (!archive.isEmpty())
        return QFileInfo(archive).absolutePath() + QLatin1Char('/') + QFileInfo(partial).fileName();
    return partial;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString mode = qEnvironmentVariable("QL_TEST_TOOL_MODE");
    if (mode == QLatin1StringView("record"))
        return record();
    if (mode == QLatin1StringView("output"))
        return output();
    const bool stubborn = mode == QLatin1StringView("stubborn");
    if (stubborn)
        std::signal(SIGTERM, SIG_IGN);
    if (mode == QLatin1StringView("partial") || mode == QLatin1StringView("broken") || stubborn) {
        QFile partial(partialPath());
        if (!partial.open(QIODevice::WriteOnly) || partial.write("PK\x03\x04") != 4)
            return 3;
        partial.close();
    }
    if (mode == QLatin1StringView("broken")) {
        bool ok = false;
        const int code = qEnvironmentVariableIntValue("QL_TEST_TOOL_EXIT_CODE", &ok);
        return ok ? code : 1;
    }
    if (mode == QLatin1StringView("sleep") || mode == QLatin1StringView("linger")
        || mode == QLatin1StringView("partial") || stubborn) {
        bool ok = false;
        const int ms = qEnvironmentVariableIntValue("QL_TEST_TOOL_SLEEP_MS", &ok);
        QThread::msleep(static_cast<unsigned long>(ok ? ms : 60000));
        if (mode != QLatin1StringView("sleep")) {
            QFile marker(qEnvironmentVariable("QL_TEST_TOOL_OUTPUT"));
            return marker.open(QIODevice::WriteOnly) ? 0 : 3;
        }
        return 0;
    }
    if (mode == QLatin1StringView("drain")) {
        QFile input;
        if (!input.open(stdin, QIODevice::ReadOnly))
            return 3;
        while (!input.read(4096).isEmpty()) {
        }
        QFile partial(partialPath());
        return partial.open(QIODevice::WriteOnly) && partial.write("PK\x03\x04") == 4 ? 0 : 3;
    }
    if (mode == QLatin1StringView("crash"))
        std::abort();
    std::fprintf(stderr, "ql_test_tool: unknown QL_TEST_TOOL_MODE\n");
    return 2;
}
