// Runs the reference crash service on 127.0.0.1 for manual tries of the
// helper's upload. The application secret comes from
// QL_REFERENCE_SERVICE_SECRET, or a random one is made and printed.
#include "tests/upload/reference_service/reference_crash_service.h"

#include <QCoreApplication>
#include <QRandomGenerator>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);

    QString secret = qEnvironmentVariable("QL_REFERENCE_SERVICE_SECRET").trimmed();
    if (secret.isEmpty()) {
        QByteArray random(48, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()),
                                              random.size() / 4);
        secret = QString::fromLatin1(random.toBase64());
    }

    ql::test::ReferenceCrashService service(secret);
    if (!service.start()) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }
    std::printf("crashReporter/serviceUrl = %s\ncrashReporter/appSecret = %s\n",
                qPrintable(service.baseUrl()), qPrintable(secret));
    std::fflush(stdout);
    return app.exec();
}
