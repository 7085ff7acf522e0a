// PlatformFormat for the platforms without a C library of their own (DOS,
// the board): the part of printf that the system uses. Conversions
// d i u x X c s and %%, flags 0 and -, a width (digits or *), and the length
// letters h and l (int and long are both 32 bits here).

#include <platform.hpp>

namespace {

struct Sink {
    char* buf;
    INT16U size;
    INT16U length;  // what the whole text needs, as snprintf counts it
};

void Put(Sink& out, char c) {
    if (out.size != 0 && out.length < out.size - 1) {
        out.buf[out.length] = c;
    }
    ++out.length;
}

void Pad(Sink& out, char c, int count) {
    for (; count > 0; --count) {
        Put(out, c);
    }
}

// How one conversion is laid out: flags and width.
struct Field {
    bool left = false;
    bool zero = false;
    int width = 0;
};

void PutText(Sink& out, const Field& field, const char* s, int n) {
    if (!field.left) {
        Pad(out, ' ', field.width - n);
    }
    for (int i = 0; i < n; ++i) {
        Put(out, s[i]);
    }
    if (field.left) {
        Pad(out, ' ', field.width - n);
    }
}

void PutNumber(Sink& out, const Field& field, INT32U magnitude, bool negative, unsigned base,
               bool upper) {
    char digits[10];  // 4294967295, the longest
    int n = 0;
    const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
        digits[n++] = symbols[magnitude % base];
        magnitude /= base;
    } while (magnitude != 0);

    int total = n + (negative ? 1 : 0);
    if (!field.left && !field.zero) {
        Pad(out, ' ', field.width - total);
    }
    if (negative) {
        Put(out, '-');
    }
    if (!field.left && field.zero) {
        Pad(out, '0', field.width - total);
    }
    while (n > 0) {
        Put(out, digits[--n]);
    }
    if (field.left) {
        Pad(out, ' ', field.width - total);
    }
}

}  // namespace

int PlatformFormat(char* buf, INT16U size, const char* fmt, ...) {
    Sink out{buf, size, 0};
    va_list args;
    va_start(args, fmt);

    for (const char* p = fmt; *p != '\0'; ++p) {
        if (*p != '%') {
            Put(out, *p);
            continue;
        }
        ++p;
        Field field;
        for (;; ++p) {
            if (*p == '-') {
                field.left = true;
            } else if (*p == '0') {
                field.zero = true;
            } else {
                break;
            }
        }
        if (*p == '*') {
            field.width = va_arg(args, int);
            if (field.width < 0) {
                field.left = true;
                field.width = -field.width;
            }
            ++p;
        } else {
            for (; *p >= '0' && *p <= '9'; ++p) {
                field.width = field.width * 10 + (*p - '0');
            }
        }
        bool half = false;
        for (; *p == 'h' || *p == 'l'; ++p) {
            half = *p == 'h';
        }

        switch (*p) {
            case 'd':
            case 'i': {
                INT32S value = va_arg(args, int);
                if (half) {
                    value = static_cast<INT16S>(value);
                }
                bool negative = value < 0;
                // 0 - the unsigned value: no overflow for the most negative one
                INT32U magnitude = negative ? 0u - static_cast<INT32U>(value)
                                            : static_cast<INT32U>(value);
                PutNumber(out, field, magnitude, negative, 10, false);
                break;
            }
            case 'u':
            case 'x':
            case 'X': {
                INT32U value = va_arg(args, unsigned);
                if (half) {
                    value = static_cast<INT16U>(value);
                }
                PutNumber(out, field, value, false, *p == 'u' ? 10 : 16, *p == 'X');
                break;
            }
            case 'c': {
                char c = static_cast<char>(va_arg(args, int));
                PutText(out, field, &c, 1);
                break;
            }
            case 's': {
                const char* s = va_arg(args, const char*);
                if (s == nullptr) {
                    s = "(null)";
                }
                int n = 0;
                while (s[n] != '\0') {
                    ++n;
                }
                PutText(out, field, s, n);
                break;
            }
            case '%':
                Put(out, '%');
                break;
            case '\0':  // a lone % at the end
                --p;
                break;
            default:  // not ours: shown as written
                Put(out, '%');
                Put(out, *p);
                break;
        }
    }
    va_end(args);

    if (size != 0) {
        buf[out.length < size ? out.length : size - 1] = '\0';
    }
    return out.length;
}
