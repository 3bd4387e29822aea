#include "tests/support/file_faults.h"

// Not made on Windows yet: the tests that need them skip.
namespace ql::test {

UnreadableFile::UnreadableFile(const QString &path)
    : m_path(path)
{
}

UnreadableFile::~UnreadableFile() = default;

FailingReads::FailingReads(const QString &target)
    : m_target(target)
    , m_reason(QStringLiteral("not available on Windows"))
{
}

FailingReads::~FailingReads() = default;

} // namespace ql::test
