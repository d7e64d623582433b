/*
 * Implements a small CoreFoundation on top of NSObject's reference count, with each kind a struct
 * that is told apart at run time by dynamic_cast. Untyped references pass through AsObject or As
 * before they are read, and the typed getters turn null or a wrong kind into a null, false or zero
 * answer. CFEqual decides when two keys are the same, and dictionaries search their entries
 * linearly with it. Create calls hand one reference to the caller, while the constants and CFSTR
 * strings hold references that nobody gives back.
 */
#include "platform/system/core_foundation.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

struct __CFAllocator : NSObject {};

struct __CFString : NSObject {
  explicit __CFString(std::string t) : text(std::move(t)) {}
  std::string text;
};

struct __CFBoolean : NSObject {
  explicit __CFBoolean(bool v) : value(v) {}
  bool value;
};

// Integers are kept as int64, floating values as double.
struct __CFNumber : NSObject {
  // Selects the live field: real when true, integer when false. The other one keeps its zero.
  bool is_float = false;
  int64_t integer = 0;
  double real = 0.0;
};

struct __CFDictionary : NSObject {
  // No two keys are equal under CFEqual, which SetEntry ensures. Each pair owns one reference to
  // its key and one to its value.
  std::vector<std::pair<NSRef<const NSObject>, NSRef<const NSObject>>> entries;
  // Set by CFDictionaryCreateMutable; CFDictionarySetValue ignores a dictionary without it.
  bool is_mutable = false;
};

namespace {

// The cast from a void pointer is unchecked and does not adjust the address, so the argument must
// point to a live object whose NSObject base lies at its start.
const NSObject* AsObject(CFTypeRef object) { return static_cast<const NSObject*>(object); }

// The object as the kind T, or nullptr when it is another kind.
template <typename T>
const T* As(CFTypeRef object) {
  return object ? dynamic_cast<const T*>(AsObject(object)) : nullptr;
}

// Objects that live for the whole process are never released to zero.
template <typename T, typename... Args>
const T* Immortal(Args&&... args) {
  T* object = new T(std::forward<Args>(args)...);
  // The count goes from 1 to 2 and neither reference is handed out, so balanced CFRetain and
  // CFRelease pairs cannot bring it to zero.
  object->retain();
  return object;
}

}  // namespace

const CFAllocatorRef kCFAllocatorDefault = Immortal<__CFAllocator>();
const CFBooleanRef kCFBooleanTrue = Immortal<__CFBoolean>(true);
const CFBooleanRef kCFBooleanFalse = Immortal<__CFBoolean>(false);
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0};

CFTypeRef CFRetain(CFTypeRef object) {
  if (object) AsObject(object)->retain();
  return object;
}

void CFRelease(CFTypeRef object) {
  if (object) AsObject(object)->release();
}

CFIndex CFGetRetainCount(CFTypeRef object) {
  return object ? AsObject(object)->retainCount() : 0;
}

// The kind of the first object picks the comparison and the second must be of that kind too, so
// the boolean true does not equal the number 1.
bool CFEqual(CFTypeRef a, CFTypeRef b) {
  if (a == b) return true;
  if (!a || !b) return false;
  const NSObject* x = AsObject(a);
  const NSObject* y = AsObject(b);
  if (auto* s = dynamic_cast<const __CFString*>(x)) {
    auto* t = dynamic_cast<const __CFString*>(y);
    return t && s->text == t->text;
  }
  if (auto* p = dynamic_cast<const __CFBoolean*>(x)) {
    auto* q = dynamic_cast<const __CFBoolean*>(y);
    return q && p->value == q->value;
  }
  if (auto* m = dynamic_cast<const __CFNumber*>(x)) {
    auto* n = dynamic_cast<const __CFNumber*>(y);
    if (!n) return false;
    // Two integers compare as int64, which stays exact beyond 2^53, where doubles would merge
    // neighbours. With a floating value on either side both go through double, so integer 3 equals
    // 3.0.
    if (!m->is_float && !n->is_float) return m->integer == n->integer;
    const double u = m->is_float ? m->real : static_cast<double>(m->integer);
    const double v = n->is_float ? n->real : static_cast<double>(n->integer);
    return u == v;
  }
  // Dictionaries and other objects match by identity only, which the pointer test at the top has
  // already settled.
  return false;
}

CFTypeID CFStringGetTypeID() { return 1; }
CFTypeID CFBooleanGetTypeID() { return 2; }
CFTypeID CFNumberGetTypeID() { return 3; }
CFTypeID CFDictionaryGetTypeID() { return 4; }

CFTypeID CFGetTypeID(CFTypeRef object) {
  if (As<__CFString>(object)) return CFStringGetTypeID();
  if (As<__CFBoolean>(object)) return CFBooleanGetTypeID();
  if (As<__CFNumber>(object)) return CFNumberGetTypeID();
  if (As<__CFDictionary>(object)) return CFDictionaryGetTypeID();
  return 0;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding) {
  if (!text) return nullptr;
  // Copies the text up to its NUL, so the caller's buffer may go away afterwards. The encoding is
  // not consulted.
  return new __CFString(text);
}

const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding) {
  const __CFString* s = As<__CFString>(string);
  return s ? s->text.c_str() : nullptr;
}

CFStringRef CFStringMakeConstant(const char* text) {
  // Both statics are created on first use and never freed, so constants can be requested during
  // static initialisation and while the process exits.
  static std::mutex* mutex = new std::mutex();
  static auto* table = new std::map<std::string, const __CFString*>();
  // The lock spans lookup and insertion; otherwise two threads asking for the same new text could
  // each build a string and break the one-per-text rule.
  std::lock_guard<std::mutex> lock(*mutex);
  auto it = table->find(text);
  if (it != table->end()) return it->second;
  const __CFString* string = Immortal<__CFString>(text);
  table->emplace(text, string);
  return string;
}

bool CFBooleanGetValue(CFBooleanRef boolean) {
  const __CFBoolean* b = As<__CFBoolean>(boolean);
  // Null and other kinds read as false, so a false answer does not prove that a boolean was there.
  return b && b->value;
}

namespace {

template <typename T>
void StoreInteger(__CFNumber* number, const void* value) {
  T v;
  // Copying bytes puts no alignment demand on the caller's pointer, which must still offer
  // sizeof(T) readable bytes.
  std::memcpy(&v, value, sizeof(T));
  number->integer = static_cast<int64_t>(v);
}

template <typename T>
void StoreReal(__CFNumber* number, const void* value) {
  T v;
  std::memcpy(&v, value, sizeof(T));
  number->is_float = true;
  number->real = static_cast<double>(v);
}

// The output is written even when the conversion is inexact; only the return value tells. A stored
// 3.5 read as int32_t gives 0 and false, and a stored integer 300 read as int8_t gives 300 - 256 =
// 44 and false.
template <typename T>
bool LoadInteger(const __CFNumber* number, void* value) {
  T v;
  bool exact;
  if (number->is_float) {
    const double r = number->real;
    exact = std::isfinite(r) && r >= static_cast<double>(std::numeric_limits<T>::min()) &&
            r <= static_cast<double>(std::numeric_limits<T>::max()) && std::trunc(r) == r;
    v = exact ? static_cast<T>(r) : T(0);
  } else {
    const int64_t i = number->integer;
    exact = i >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
            i <= static_cast<int64_t>(std::numeric_limits<T>::max());
    v = static_cast<T>(i);
  }
  std::memcpy(value, &v, sizeof(T));
  return exact;
}

// Exactness is tested by converting back. The double 0.1 changes when narrowed to float, and the
// integer 16777217 becomes 16777216 as a float, so both answer false with the rounded value
// written.
template <typename T>
bool LoadReal(const __CFNumber* number, void* value) {
  const T v = number->is_float ? static_cast<T>(number->real) : static_cast<T>(number->integer);
  std::memcpy(value, &v, sizeof(T));
  return number->is_float ? static_cast<double>(v) == number->real
                          : static_cast<int64_t>(v) == number->integer;
}

}  // namespace

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* value) {
  if (!value) return nullptr;
  // The unique_ptr frees the number when the type is unknown; release() at the end passes the
  // starting reference to the caller.
  auto number = std::make_unique<__CFNumber>();
  switch (type) {
    case kCFNumberSInt8Type: StoreInteger<int8_t>(number.get(), value); break;
    case kCFNumberSInt16Type: StoreInteger<int16_t>(number.get(), value); break;
    case kCFNumberSInt32Type:
    case kCFNumberIntType: StoreInteger<int32_t>(number.get(), value); break;
    case kCFNumberSInt64Type:
    case kCFNumberLongType:
    case kCFNumberLongLongType: StoreInteger<int64_t>(number.get(), value); break;
    case kCFNumberFloat32Type:
    case kCFNumberFloatType: StoreReal<float>(number.get(), value); break;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType: StoreReal<double>(number.get(), value); break;
    default: return nullptr;
  }
  return number.release();
}

bool CFNumberGetValue(CFNumberRef number_ref, CFNumberType type, void* value) {
  const __CFNumber* number = As<__CFNumber>(number_ref);
  if (!number || !value) return false;
  switch (type) {
    case kCFNumberSInt8Type: return LoadInteger<int8_t>(number, value);
    case kCFNumberSInt16Type: return LoadInteger<int16_t>(number, value);
    case kCFNumberSInt32Type:
    case kCFNumberIntType: return LoadInteger<int32_t>(number, value);
    case kCFNumberSInt64Type:
    case kCFNumberLongType:
    case kCFNumberLongLongType: return LoadInteger<int64_t>(number, value);
    case kCFNumberFloat32Type:
    case kCFNumberFloatType: return LoadReal<float>(number, value);
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType: return LoadReal<double>(number, value);
    default: return false;
  }
}

namespace {

// A pair with a null key or value is dropped silently. When an equal key exists, its original key
// object and position stay and only the value changes.
void SetEntry(__CFDictionary* dictionary, const void* key, const void* value) {
  if (!key || !value) return;
  // Retained before the old value is let go, so storing the same object again cannot destroy it in
  // between.
  auto new_value = NSRef<const NSObject>::Retain(AsObject(value));
  for (auto& entry : dictionary->entries) {
    if (CFEqual(entry.first.get(), key)) {
      entry.second = std::move(new_value);
      return;
    }
  }
  dictionary->entries.emplace_back(NSRef<const NSObject>::Retain(AsObject(key)),
                                   std::move(new_value));
}

}  // namespace

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values,
                                   CFIndex count, const CFDictionaryKeyCallBacks*,
                                   const CFDictionaryValueCallBacks*) {
  if (count < 0 || (count > 0 && (!keys || !values))) return nullptr;
  auto* dictionary = new __CFDictionary();
  // Later duplicates win: keys k, k with values x, y leave the single entry k to y, so the
  // dictionary may hold fewer entries than count.
  for (CFIndex i = 0; i < count; ++i) SetEntry(dictionary, keys[i], values[i]);
  return dictionary;
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex,
                                                 const CFDictionaryKeyCallBacks*,
                                                 const CFDictionaryValueCallBacks*) {
  auto* dictionary = new __CFDictionary();
  dictionary->is_mutable = true;
  return dictionary;
}

void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value) {
  // As() turns away null and other kinds before is_mutable is read. A dictionary from
  // CFDictionaryCreate stays unchanged, and the caller is not told.
  if (As<__CFDictionary>(dictionary) && dictionary->is_mutable) SetEntry(dictionary, key, value);
}

const void* CFDictionaryGetValue(CFDictionaryRef dictionary_ref, const void* key) {
  const __CFDictionary* dictionary = As<__CFDictionary>(dictionary_ref);
  if (!dictionary || !key) return nullptr;
  for (const auto& entry : dictionary->entries) {
    if (CFEqual(entry.first.get(), key)) return entry.second.get();
  }
  return nullptr;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary_ref) {
  const __CFDictionary* dictionary = As<__CFDictionary>(dictionary_ref);
  return dictionary ? static_cast<CFIndex>(dictionary->entries.size()) : 0;
}
