// Test support: a temporary directory that is removed at the end of the
// test, and helpers to write and read whole files in it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include "support/qtprint.h"

namespace zarvo::test {

class TempDir {
  public:
    TempDir();
    // Absolute path with a trailing "/".
    QString Path() const { return path_; }
    QString File(const QString& name) const { return path_ + name; }
    void Write(const QString& name, const QByteArray& bytes) const;
    QByteArray Read(const QString& name) const;
    bool Exists(const QString& name) const;
    void MakeDir(const QString& name) const;

  private:
    QTemporaryDir dir_;
    QString path_;
};

}  // namespace zarvo::test
