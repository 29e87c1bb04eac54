// A value that cannot be converted or assigned; the message is for the user.
#pragma once

#include <QString>

#include <stdexcept>

class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(const QString& Message)
        : std::runtime_error(Message.toStdString()), FMessage(Message) {}
    const QString& Message() const noexcept { return FMessage; }

private:
    QString FMessage;
};
