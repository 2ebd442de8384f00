/*
 * Formats in a single pass over `format`: plain bytes go straight to an Output, and each '%'
 * starts a Spec built from flags, width and precision (digits or '*' arguments), then a length
 * modifier and the conversion letter. Integer conversions read the argument at its promoted type
 * and split it into a sign and a magnitude; PutUnsigned turns the magnitude into digits and
 * PutNumber pads them. Characters and texts go through PutText. Output counts every byte but
 * stores only what fits, so the returned length is that of the whole text.
 */
#include "Format.h"

#include <cstdint>

namespace tuners {
namespace {

// The text written so far: bytes past the buffer are counted, not stored.
class Output {
 public:
  Output(char* out, std::size_t size) : out_(out), size_(size) {}

  void Put(char c) {
    // The last byte of the buffer is kept for the NUL. With size 0 nothing is ever stored, in Put
    // or in Finish.
    if (size_ != 0 && length_ < size_ - 1) out_[length_] = c;
    ++length_;
  }
  void Repeat(char c, int times) {
    for (int i = 0; i < times; ++i) Put(c);
  }
  int Finish() {
    // Example: size 4 and text "hello": "hel" is stored, the NUL goes at index 3, and 5 is
    // returned.
    if (size_ != 0) out_[length_ < size_ - 1 ? length_ : size_ - 1] = '\0';
    return static_cast<int>(length_);
  }

 private:
  char* out_;
  std::size_t size_;
  std::size_t length_ = 0;
};

struct Spec {
  bool left = false;
  bool zero = false;
  bool plus = false;
  bool space = false;
  int width = 0;
  int precision = -1;  // none given
};

enum class Length { kInt, kChar, kShort, kLong, kLongLong, kSize, kMax, kPointerDiff };

// `digits` (the number's, most significant first) with its sign, padded to the width.
void PutNumber(Output* out, const Spec& spec, const char* sign, const char* digits, int count) {
  // Precision pads with leading zeros: "%.5d" of 42 has count 2, so zeros is 3, giving "00042".
  int zeros = spec.precision > count ? spec.precision - count : 0;
  if (spec.precision == 0 && count == 1 && digits[0] == '0') count = 0;  // "%.0d" of 0 is empty
  int signLength = 0;
  while (sign[signLength] != '\0') ++signLength;
  int pad = spec.width - signLength - zeros - count;
  if (pad < 0) pad = 0;
  // The 0 flag pads only when no precision is given; then its zeros come after the sign. "%05d" of
  // -42 gives pad 5 - 1 - 0 - 2 = 2, so "-0042".
  if (!spec.left && !(spec.zero && spec.precision < 0)) out->Repeat(' ', pad);
  for (int i = 0; i < signLength; ++i) out->Put(sign[i]);
  if (!spec.left && spec.zero && spec.precision < 0) out->Repeat('0', pad);
  out->Repeat('0', zeros);
  for (int i = 0; i < count; ++i) out->Put(digits[i]);
  if (spec.left) out->Repeat(' ', pad);
}

void PutUnsigned(Output* out, const Spec& spec, const char* sign, std::uintmax_t value,
                 unsigned base, bool upper) {
  const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char reversed[64];
  int count = 0;
  // A do-while, so 0 still yields the single digit "0"; the "%.0d" rule in PutNumber depends on
  // that.
  do {
    reversed[count++] = symbols[value % base];
    value /= base;
  } while (value != 0);
  char digits[64];
  for (int i = 0; i < count; ++i) digits[i] = reversed[count - 1 - i];
  PutNumber(out, spec, sign, digits, count);
}

void PutText(Output* out, const Spec& spec, const char* text) {
  if (text == nullptr) text = "(null)";
  int length = 0;
  while (text[length] != '\0' && (spec.precision < 0 || length < spec.precision)) ++length;
  const int pad = spec.width > length ? spec.width - length : 0;
  if (!spec.left) out->Repeat(' ', pad);
  for (int i = 0; i < length; ++i) out->Put(text[i]);
  if (spec.left) out->Repeat(' ', pad);
}

std::intmax_t SignedArgument(Length length, std::va_list* args) {
  switch (length) {
    case Length::kChar:
      // Char and short arguments arrive promoted to int; the cast brings them back into their own
      // range.
      return static_cast<signed char>(va_arg(*args, int));
    case Length::kShort:
      return static_cast<short>(va_arg(*args, int));
    case Length::kLong:
      return va_arg(*args, long);
    case Length::kLongLong:
      return va_arg(*args, long long);
    case Length::kSize:
      return static_cast<std::intmax_t>(va_arg(*args, std::size_t));
    case Length::kMax:
      return va_arg(*args, std::intmax_t);
    case Length::kPointerDiff:
      return va_arg(*args, std::ptrdiff_t);
    default:
      return va_arg(*args, int);
  }
}

std::uintmax_t UnsignedArgument(Length length, std::va_list* args) {
  switch (length) {
    case Length::kChar:
      return static_cast<unsigned char>(va_arg(*args, unsigned));
    case Length::kShort:
      return static_cast<unsigned short>(va_arg(*args, unsigned));
    case Length::kLong:
      return va_arg(*args, unsigned long);
    case Length::kLongLong:
      return va_arg(*args, unsigned long long);
    case Length::kSize:
      return va_arg(*args, std::size_t);
    case Length::kMax:
      return va_arg(*args, std::uintmax_t);
    case Length::kPointerDiff:
      return static_cast<std::uintmax_t>(va_arg(*args, std::ptrdiff_t));
    default:
      return va_arg(*args, unsigned);
  }
}

int Digits(const char** at) {
  int value = 0;
  while (**at >= '0' && **at <= '9') value = value * 10 + (*(*at)++ - '0');
  return value;
}

Length ReadLength(const char** at) {
  switch (**at) {
    case 'h':
      ++*at;
      if (**at == 'h') return ++*at, Length::kChar;
      return Length::kShort;
    case 'l':
      ++*at;
      if (**at == 'l') return ++*at, Length::kLongLong;
      return Length::kLong;
    case 'z':
      return ++*at, Length::kSize;
    case 'j':
      return ++*at, Length::kMax;
    case 't':
      return ++*at, Length::kPointerDiff;
    default:
      return Length::kInt;
  }
}

}  // namespace

int FormatTextV(char* buffer, std::size_t size, const char* format, std::va_list arguments) {
  Output out(buffer, size);
  std::va_list args;
  // The local copy gives a va_list whose address can be handed to the argument readers. The
  // caller's list is left where it was.
  va_copy(args, arguments);
  for (const char* at = format; *at != '\0'; ++at) {
    if (*at != '%') {
      out.Put(*at);
      continue;
    }
    // The '%' is remembered so that an unknown conversion can be written back as it stands.
    const char* start = at++;
    Spec spec;
    for (;; ++at) {
      if (*at == '-') {
        spec.left = true;
      } else if (*at == '0') {
        spec.zero = true;
      } else if (*at == '+') {
        spec.plus = true;
      } else if (*at == ' ') {
        spec.space = true;
      } else {
        break;
      }
    }
    if (*at == '*') {
      ++at;
      spec.width = va_arg(args, int);
      // A negative '*' width means left-justified, with its magnitude as the width.
      if (spec.width < 0) {
        spec.left = true;
        spec.width = -spec.width;
      }
    } else {
      spec.width = Digits(&at);
    }
    if (*at == '.') {
      ++at;
      if (*at == '*') {
        ++at;
        spec.precision = va_arg(args, int);
        // A negative '*' precision counts as none given.
        if (spec.precision < 0) spec.precision = -1;
      } else {
        spec.precision = Digits(&at);
      }
    }
    const Length length = ReadLength(&at);
    switch (*at) {
      case 'd':
      case 'i': {
        const std::intmax_t value = SignedArgument(length, &args);
        const char* sign = value < 0 ? "-" : spec.plus ? "+" : spec.space ? " " : "";
        // Negating in unsigned arithmetic avoids overflow at the most negative value: for -5, 0 -
        // (uintmax_t)(-5) gives 5.
        const std::uintmax_t magnitude =
            value < 0 ? static_cast<std::uintmax_t>(0) - static_cast<std::uintmax_t>(value)
                      : static_cast<std::uintmax_t>(value);
        PutUnsigned(&out, spec, sign, magnitude, 10, false);
        break;
      }
      case 'u':
        PutUnsigned(&out, spec, "", UnsignedArgument(length, &args), 10, false);
        break;
      case 'x':
      case 'X':
        PutUnsigned(&out, spec, "", UnsignedArgument(length, &args), 16, *at == 'X');
        break;
      case 'o':
        PutUnsigned(&out, spec, "", UnsignedArgument(length, &args), 8, false);
        break;
      case 'c': {
        const char text[2] = {static_cast<char>(va_arg(args, int)), '\0'};
        Spec one = spec;
        // Precision 1 makes PutText write exactly the one character.
        one.precision = 1;
        if (text[0] == '\0') {  // a NUL character is written, as snprintf does
          // PutText stops at the first NUL, so a NUL character is written here with the same
          // padding. It still counts toward the returned length.
          if (!spec.left) out.Repeat(' ', spec.width > 1 ? spec.width - 1 : 0);
          out.Put('\0');
          if (spec.left) out.Repeat(' ', spec.width > 1 ? spec.width - 1 : 0);
        } else {
          PutText(&out, one, text);
        }
        break;
      }
      case 's':
        PutText(&out, spec, va_arg(args, const char*));
        break;
      case '%':
        out.Put('%');
        break;
      default:  // not one of ours: written as it stands
        for (const char* c = start; c <= at && *c != '\0'; ++c) out.Put(*c);
        // When the format ends inside a specifier, `at` steps back so that the loop's ++at lands
        // on the terminator, not past it.
        if (*at == '\0') --at;
        break;
    }
  }
  va_end(args);
  // Finish writes the NUL at the cut point and returns the uncut length.
  return out.Finish();
}

int FormatText(char* out, std::size_t size, const char* format, ...) {
  std::va_list args;
  // The variadic arguments are gathered here and passed on; FormatTextV works on its own copy of
  // them.
  va_start(args, format);
  const int length = FormatTextV(out, size, format, args);
  va_end(args);
  return length;
}

}  // namespace tuners
