/*
 * Wraps a QTemporaryDir and prefixes each name with its path, which ends in "/". Write creates
 * missing parent folders and replaces the file. Read gives an empty array for a missing or
 * unreadable file.
 */
#include "support/tempdir.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zarvo::test {

TempDir::TempDir() : path_(dir_.path() + '/') {
    EXPECT_TRUE(dir_.isValid());
}

void TempDir::Write(const QString& name, const QByteArray& bytes) const {
    QDir().mkpath(QFileInfo(File(name)).absolutePath());
    QFile f(File(name));
    // A failed open fails the test and leaves Write without writing.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << name.toStdString();
    f.write(bytes);
}

QByteArray TempDir::Read(const QString& name) const {
    QFile f(File(name));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

bool TempDir::Exists(const QString& name) const {
    return QFileInfo::exists(File(name));
}

void TempDir::MakeDir(const QString& name) const {
    QDir().mkpath(File(name));
}

}  // namespace zarvo::test
