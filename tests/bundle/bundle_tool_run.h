#pragma once

// Runs bundle_copy_tool (see bundle_copy_tool.cpp) as a child process.
#include <QProcess>
#include <QString>
#include <QStringList>

namespace ql::test {

struct BundleToolRun {
    bool finished = false;  // false: still running at the timeout, then killed
    int exitCode = -1;      // 0 success, 1 failure, 3 no file-size limit here
    QString errorText;
};

// `fileSizeLimit` 0 means no limit.
inline BundleToolRun runBundleTool(qint64 fileSizeLimit, const QStringList &arguments,
                                   int timeoutMs = 30000)
{
    QProcess process;
    process.start(QStringLiteral(QL_BUNDLE_COPY_TOOL),
                  QStringList{QString::number(fileSizeLimit)} + arguments);
    BundleToolRun run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.finished = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.errorText = QString::fromUtf8(process.readAllStandardOutput());
    return run;
}

} // namespace ql::test
