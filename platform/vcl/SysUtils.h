// The exception family the exception display reports, and the strict
// string-to-integer conversion the colour boxes are read with.
#pragma once

#include <exception>
#include <string>

// The family of exceptions the application's exception display reports.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string &Message() const { return message_; }
    const char *what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Raised by StrToInt for text that is not an integer.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Signed 32-bit conversion: leading spaces, then an optional sign and decimal
// digits, or a hexadecimal number after "$", "x", "X", "0x" or "0X" with no
// sign. Nothing may follow. Anything else raises EConvertError.
int StrToInt(const std::string &text);
