/*
 * Stores a message as a code and a list of named fields, each with one type and one or more values
 * in the order they were added. The typed Add functions all go through Add(), which keeps names
 * unique and types consistent, and the typed Find functions through Find(), which checks name,
 * type and index before a value is read. Nothing here locks, so a message shared between threads
 * needs a lock of its caller's.
 */
#include "app/Message.h"

#include <cstring>

BMessage::BMessage() : what(0) {}
BMessage::BMessage(uint32 code) : what(code) {}
// Strings are copied with the message, but a pointer field copies just the address, so both
// messages then refer to the same object.
BMessage::BMessage(const BMessage& other) = default;
BMessage& BMessage::operator=(const BMessage& other) = default;
BMessage::~BMessage() = default;

// A repeated name appends to its field. After adding int32 7 and then 9 as "x", index 1 finds 9,
// index 2 gives B_BAD_INDEX, and adding a float as "x" gives B_BAD_TYPE and changes nothing.
status_t BMessage::Add(const char* name, type_code type, Value value) {
    if (name == nullptr) return B_BAD_VALUE;
    for (Field& field : fields_) {
        if (field.name == name) {
            if (field.type != type) return B_BAD_TYPE;
            field.values.push_back(std::move(value));
            return B_OK;
        }
    }
    fields_.push_back(Field{name, type, {std::move(value)}});
    return B_OK;
}

// The result points into the field's own storage: adding to the message, removing the name or
// emptying it can leave it dangling. Names are unique, so the first match settles the answer.
const BMessage::Value* BMessage::Find(const char* name, type_code type, int32 index,
                                      status_t* result) const {
    *result = B_NAME_NOT_FOUND;
    if (name == nullptr) {
        *result = B_BAD_VALUE;
        return nullptr;
    }
    for (const Field& field : fields_) {
        if (field.name != name) continue;
        if (field.type != type) {
            *result = B_BAD_TYPE;
            return nullptr;
        }
        if (index < 0 || size_t(index) >= field.values.size()) {
            *result = B_BAD_INDEX;
            return nullptr;
        }
        *result = B_OK;
        return &field.values[size_t(index)];
    }
    return nullptr;
}

status_t BMessage::AddPointer(const char* name, const void* p) { return Add(name, B_POINTER_TYPE, p); }
status_t BMessage::AddInt32(const char* name, int32 v) { return Add(name, B_INT32_TYPE, v); }
status_t BMessage::AddInt64(const char* name, int64 v) { return Add(name, B_INT64_TYPE, v); }
status_t BMessage::AddBool(const char* name, bool v) { return Add(name, B_BOOL_TYPE, v); }
status_t BMessage::AddFloat(const char* name, float v) { return Add(name, B_FLOAT_TYPE, v); }
status_t BMessage::AddString(const char* name, const char* v) {
    // Refused before the std::string is built, which must not be given a null pointer.
    if (v == nullptr) return B_BAD_VALUE;
    return Add(name, B_STRING_TYPE, std::string(v));
}

status_t BMessage::FindPointer(const char* name, void** out) const { return FindPointer(name, 0, out); }
status_t BMessage::FindPointer(const char* name, int32 index, void** out) const {
    status_t result;
    if (const Value* v = Find(name, B_POINTER_TYPE, index, &result); v && out)
        *out = const_cast<void*>(std::get<const void*>(*v));
    // A null out gives B_BAD_VALUE even if the field exists. When the lookup fails, *out is left
    // untouched, so a default the caller put there survives.
    return out ? result : B_BAD_VALUE;
}
status_t BMessage::FindInt32(const char* name, int32* out) const { return FindInt32(name, 0, out); }
status_t BMessage::FindInt32(const char* name, int32 index, int32* out) const {
    status_t result;
    // std::get cannot throw here: AddInt32 pairs this type code with an int32, and Find has
    // checked the code.
    if (const Value* v = Find(name, B_INT32_TYPE, index, &result); v && out) *out = std::get<int32>(*v);
    return out ? result : B_BAD_VALUE;
}
status_t BMessage::FindInt64(const char* name, int64* out) const {
    status_t result;
    if (const Value* v = Find(name, B_INT64_TYPE, 0, &result); v && out) *out = std::get<int64>(*v);
    return out ? result : B_BAD_VALUE;
}
status_t BMessage::FindBool(const char* name, bool* out) const {
    status_t result;
    if (const Value* v = Find(name, B_BOOL_TYPE, 0, &result); v && out) *out = std::get<bool>(*v);
    return out ? result : B_BAD_VALUE;
}
status_t BMessage::FindFloat(const char* name, float* out) const {
    status_t result;
    if (const Value* v = Find(name, B_FLOAT_TYPE, 0, &result); v && out) *out = std::get<float>(*v);
    return out ? result : B_BAD_VALUE;
}
status_t BMessage::FindString(const char* name, const char** out) const { return FindString(name, 0, out); }
// The text returned belongs to the message: copy it if it must outlast the message or a change to
// it.
status_t BMessage::FindString(const char* name, int32 index, const char** out) const {
    status_t result;
    if (const Value* v = Find(name, B_STRING_TYPE, index, &result); v && out)
        *out = std::get<std::string>(*v).c_str();
    return out ? result : B_BAD_VALUE;
}

status_t BMessage::GetInfo(const char* name, type_code* type, int32* count) const {
    if (name == nullptr) return B_BAD_VALUE;
    for (const Field& field : fields_) {
        if (field.name != name) continue;
        // Either output may be null, which lets HasField ask for the name alone.
        if (type) *type = field.type;
        if (count) *count = int32(field.values.size());
        return B_OK;
    }
    return B_NAME_NOT_FOUND;
}

bool BMessage::HasField(const char* name) const { return GetInfo(name, nullptr, nullptr) == B_OK; }
// Counts names, not values: three values under one name count as 1.
int32 BMessage::CountNames() const { return int32(fields_.size()); }

status_t BMessage::RemoveName(const char* name) {
    if (name == nullptr) return B_BAD_VALUE;
    for (auto it = fields_.begin(); it != fields_.end(); ++it) {
        if (it->name == name) {
            // Drops all the values under the name at once.
            fields_.erase(it);
            return B_OK;
        }
    }
    return B_NAME_NOT_FOUND;
}

// The code in what stays as it was; IsEmpty likewise looks at the fields alone.
void BMessage::MakeEmpty() { fields_.clear(); }
bool BMessage::IsEmpty() const { return fields_.empty(); }
