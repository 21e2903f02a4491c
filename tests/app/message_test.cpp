// BMessage fields: Find* yields what was stored or fails with a reason, and a
// copy of a message owns copies of its fields.
#include <gtest/gtest.h>

#include <string>

#include "app/Message.h"

namespace {

TEST(Message, FindPointerYieldsTheStoredPointerOrFails) {
    int first = 1, second = 2;
    // An address that is neither null nor that of first or second, so any write to the out
    // parameter shows. It is only compared, never dereferenced.
    void* const untouched = reinterpret_cast<void*>(0x1234);
    BMessage message(FourCC("TEST"));
    ASSERT_EQ(message.AddPointer("source", &first), B_OK);
    ASSERT_EQ(message.AddPointer("source", &second), B_OK);
    ASSERT_EQ(message.AddPointer("null", nullptr), B_OK);
    ASSERT_EQ(message.AddInt32("count", 3), B_OK);
    ASSERT_EQ(message.AddString("label", "text"), B_OK);

    struct Case {
        const char* name;
        int32 index;
        status_t status;
        void* value;  // what the out parameter holds afterwards
    };
    // The indexes of "source" run from 0 to 1 after its two adds, so 2 is the first one past the
    // end. "count" and "label" do exist at index 0, which makes their failure one of type and not
    // of name.
    const Case cases[] = {
        {"source", 0, B_OK, &first},
        {"source", 1, B_OK, &second},
        {"null", 0, B_OK, nullptr},  // a stored null is found, not missing
        {"source", 2, B_BAD_INDEX, untouched},
        {"source", -1, B_BAD_INDEX, untouched},
        {"missing", 0, B_NAME_NOT_FOUND, untouched},
        {"count", 0, B_BAD_TYPE, untouched},
        {"label", 0, B_BAD_TYPE, untouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << "[" << c.index << "]");
        // Set afresh for each case, so that a pointer found by an earlier case cannot pass for
        // this one's result.
        void* out = untouched;
        EXPECT_EQ(message.FindPointer(c.name, c.index, &out), c.status);
        EXPECT_EQ(out, c.value);
    }
    // The overload without an index yields the value at index 0, the one added first.
    void* out = nullptr;
    EXPECT_EQ(message.FindPointer("source", &out), B_OK);
    EXPECT_EQ(out, &first);
}

TEST(Message, ANameHoldsOneType) {
    BMessage message;
    ASSERT_EQ(message.AddInt32("value", 1), B_OK);
    // A refused add must leave the field as it was: of the four adds to "value" two succeed, hence
    // the count of 2 below, with the second integer at index 1.
    EXPECT_EQ(message.AddPointer("value", nullptr), B_BAD_TYPE);
    EXPECT_EQ(message.AddString("value", "one"), B_BAD_TYPE);
    ASSERT_EQ(message.AddInt32("value", 2), B_OK);

    type_code type = 0;
    int32 count = 0;
    ASSERT_EQ(message.GetInfo("value", &type, &count), B_OK);
    EXPECT_EQ(type, B_INT32_TYPE);
    EXPECT_EQ(count, 2);
    int32 second = 0;
    EXPECT_EQ(message.FindInt32("value", 1, &second), B_OK);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(message.GetInfo("absent", &type, &count), B_NAME_NOT_FOUND);
}

TEST(Message, CopiesOwnTheirFields) {
    int target = 0;
    BMessage original(FourCC("ORIG"));
    original.AddPointer("source", &target);
    original.AddInt32("seq", 7);
    original.AddString("label", "Positive Spin");
    original.AddBool("on", true);
    original.AddFloat("angle", 1.5f);

    BMessage copy(original);
    BMessage assigned;
    // Assignment has to replace the fields, not merge them: if "stale" survived, the names would
    // number 6 instead of 5.
    assigned.AddInt32("stale", 1);
    assigned = original;

    // Changing the original afterwards reaches neither copy.
    original.what = FourCC("CHNG");
    original.AddInt32("seq", 8);
    // Removed first, because a second "label" would land at index 1 and the lookup below, which
    // takes index 0, would not notice a shared field.
    original.RemoveName("label");
    original.AddString("label", "No Spin");
    original.RemoveName("source");

    for (const BMessage* m : {&copy, &assigned}) {
        SCOPED_TRACE(m == &copy ? "copy-constructed" : "assigned");
        EXPECT_EQ(m->what, FourCC("ORIG"));
        EXPECT_EQ(m->CountNames(), 5);
        EXPECT_FALSE(m->HasField("stale"));
        void* source = nullptr;
        EXPECT_EQ(m->FindPointer("source", &source), B_OK);
        // The copy holds the same address; the int it points to is not duplicated.
        EXPECT_EQ(source, &target);
        int32 seq = 0, count = 0;
        EXPECT_EQ(m->FindInt32("seq", &seq), B_OK);
        EXPECT_EQ(seq, 7);
        // The type is not wanted here, so null is passed for it. A count of 2 would mean that the
        // 8 added to the original had reached this copy.
        EXPECT_EQ(m->GetInfo("seq", nullptr, &count), B_OK);
        EXPECT_EQ(count, 1);
        const char* label = nullptr;
        ASSERT_EQ(m->FindString("label", &label), B_OK);
        EXPECT_STREQ(label, "Positive Spin");
        bool on = false;
        EXPECT_EQ(m->FindBool("on", &on), B_OK);
        EXPECT_TRUE(on);
        float angle = 0;
        EXPECT_EQ(m->FindFloat("angle", &angle), B_OK);
        // 1.5 has an exact binary form, so comparing for equality is sound.
        EXPECT_EQ(angle, 1.5f);
    }
}

}  // namespace
