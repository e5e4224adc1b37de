// The error type of the settings and record-file layers: an exception that
// carries the German message shown to the operator. Terminal operations do
// not throw; they return small result codes.
#pragma once

#include <QString>
#include <exception>
#include <string>

namespace zarvo {

class TError : public std::exception {
  public:
    explicit TError(QString message)
        : message_(std::move(message)), what_(message_.toStdString()) {}
    const QString& Message() const { return message_; }
    const char* what() const noexcept override { return what_.c_str(); }

  private:
    QString message_;
    std::string what_;
};

// A deliberate, silent end of an operation (the operator said No): callers
// stop without showing anything.
class TAbort : public TError {
  public:
    TAbort() : TError(QString()) {}
};

}  // namespace zarvo
