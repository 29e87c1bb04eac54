// Failures travel as exceptions with a message text the user can be shown.
#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

class Exception : public std::exception {
public:
    explicit Exception(QString Message) : FMessage(std::move(Message)), FUtf8(FMessage.toUtf8()) {}
    const QString& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FUtf8.constData(); }

private:
    QString FMessage;
    QByteArray FUtf8;
};

// An index outside a list's bounds.
class EListError : public Exception {
public:
    using Exception::Exception;
};

// A file-name mask that cannot be read, or a path with invalid characters.
class EInvalidMask : public Exception {
public:
    using Exception::Exception;
};
class EInvalidPath : public Exception {
public:
    using Exception::Exception;
};

// A file whose bytes decode to no character at all.
class EDecodeError : public Exception {
public:
    using Exception::Exception;
};
