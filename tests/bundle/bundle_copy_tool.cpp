// Runs one bundle operation in a process of its own, so that a test can put
// it under a file-size limit or stop it when it hangs:
//   bundle_copy_tool <limit bytes, 0 for none> bytes|redacted <source> <target>
//   bundle_copy_tool <limit bytes, 0 for none> build <crash id> full|minimal
//   bundle_copy_tool <limit bytes, 0 for none> compress <folder> <archive>
// Prints the error text on failure; exit code 0 on success, 1 on failure,
// 3 when the limit cannot be set.
#include "crashhelper/bundle/archive_compression.h"
#include "crashhelper/bundle/bundle_builder.h"
#include "crashhelper/bundle/runtime_context.h"
#include "crashhelper/store/crash_report_store.h"
#include "tests/support/file_faults.h"
#include "tests/support/test_environment.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    ql::test::applyTestIdentity();
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 5)
        return 2;
    const qint64 limit = args.at(1).toLongLong();
    if (limit > 0 && !ql::test::limitFileSize(limit))
        return 3;

    QString error;
    bool ok = false;
    if (args.at(2) == QLatin1String("bytes")) {
        ok = ql::copyFileIfExists(args.at(3), args.at(4), {}, &error);
    } else if (args.at(2) == QLatin1String("redacted")) {
        ok = ql::copyRedactedFile(args.at(3), args.at(4), {}, &error);
    } else if (args.at(2) == QLatin1String("compress")) {
        ok = ql::compressFolder(args.at(3), args.at(4), {}, &error);
    } else if (args.at(2) == QLatin1String("build")) {
        const ql::BundleProfile profile = args.at(4) == QLatin1String("full")
                ? ql::BundleProfile::FullSupport
                : ql::BundleProfile::UploadMinimal;
        // An empty context makes the build read the runtime files itself.
        ok = ql::buildSupportBundle(args.at(3), ql::BundleContext(), profile, {}, &error)
                     .isFound();
    } else {
        return 2;
    }
    std::fputs(error.toUtf8().constData(), stdout);
    return ok ? 0 : 1;
}
