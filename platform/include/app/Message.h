// Message.h — BMessage, a code and a set of named, typed fields.
//
// `what` is the 32-bit code. Fields hold pointers, integers, booleans, floats
// or strings; a name holds values of one type, and Find* fails with
// B_NAME_NOT_FOUND, B_BAD_TYPE or B_BAD_INDEX instead of yielding garbage.
// A message is a plain value: copying it copies every field.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "support/SupportDefs.h"

class BMessage {
public:
    BMessage();
    explicit BMessage(uint32 what);
    BMessage(const BMessage& other);
    BMessage& operator=(const BMessage& other);
    virtual ~BMessage();

    uint32 what;

    status_t AddPointer(const char* name, const void* pointer);
    status_t AddInt32(const char* name, int32 value);
    status_t AddInt64(const char* name, int64 value);
    status_t AddBool(const char* name, bool value);
    status_t AddFloat(const char* name, float value);
    status_t AddString(const char* name, const char* value);

    // Each Find yields the value stored at index (0 by default) or fails,
    // leaving *out untouched.
    status_t FindPointer(const char* name, void** out) const;
    status_t FindPointer(const char* name, int32 index, void** out) const;
    status_t FindInt32(const char* name, int32* out) const;
    status_t FindInt32(const char* name, int32 index, int32* out) const;
    status_t FindInt64(const char* name, int64* out) const;
    status_t FindBool(const char* name, bool* out) const;
    status_t FindFloat(const char* name, float* out) const;
    status_t FindString(const char* name, const char** out) const;
    status_t FindString(const char* name, int32 index, const char** out) const;

    // The type and number of values stored under a name.
    status_t GetInfo(const char* name, type_code* type, int32* count) const;
    bool HasField(const char* name) const;
    int32 CountNames() const;
    status_t RemoveName(const char* name);
    void MakeEmpty();
    bool IsEmpty() const;

private:
    using Value = std::variant<const void*, int32, int64, bool, float, std::string>;
    struct Field {
        std::string name;
        type_code type;
        std::vector<Value> values;
    };

    status_t Add(const char* name, type_code type, Value value);
    const Value* Find(const char* name, type_code type, int32 index, status_t* result) const;

    std::vector<Field> fields_;
};
