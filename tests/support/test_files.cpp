/*
 * File helpers for tests: whole-file writing and reading with JSON on top, a probe of whether a
 * folder accepts new entries, and a sorted listing of files. Read failures give empty results
 * rather than errors.
 */
#include "tests/support/test_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace ql::test {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // mkpath's result is ignored; a parent folder that cannot be made then makes open fail.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as failure.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool writeJsonFile(const QString &path, const QJsonObject &object)
{
    return writeFile(path, QJsonDocument(object).toJson());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject readJsonFile(const QString &path)
{
    // Invalid JSON and a top-level array both give an empty object.
    return QJsonDocument::fromJson(readFile(path)).object();
}

bool refusesNewEntries(const QString &folder)
{
    QFile probe(folder + QStringLiteral("/.ql-new-entry-probe"));
    // The probe is removed again after a successful create, so the folder is left as it was.
    if (!probe.open(QIODevice::NewOnly | QIODevice::WriteOnly))
        return true;
    probe.close();
    probe.remove();
    return false;
}

QStringList filesUnder(const QString &folder)
{
    QStringList files;
    // Hidden and System bring in dotfiles and links, broken ones included; sorting gives a stable
    // order.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    files.sort();
    return files;
}

} // namespace ql::test
