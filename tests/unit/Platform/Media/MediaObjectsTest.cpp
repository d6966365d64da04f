/*
 * Checks the in-memory media objects (attribute stores, media types, samples, buffers,
 * collections) and the text form of GUIDs through the calls that client code makes. A test creates
 * its objects into ComPtr holders, sets values, then reads them back and compares both the data
 * and the exact error code. Ownership is checked by reference counts, so the number of live ComPtr
 * holders at each assertion matters: an extra holder changes the expected figure. KeyOf,
 * NewAttributes, BufferWith and RefCount supply distinct keys, empty stores, filled buffers and
 * the current count.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Platform/Media/Collection.h"
#include "Platform/Media/MediaType.h"
#include "Platform/Media/Sample.h"

namespace {

TEST(MediaObjectsTest, SampleKeepsBufferAndTimeAndCountsReferences) {
    ComPtr<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(sample.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(MFCreateMemoryBuffer(64, buffer.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(sample->AddBuffer(buffer.Get()), S_OK);
    EXPECT_EQ(buffer->AddRef(), 3u);  // ours, the sample's, this one
    EXPECT_EQ(buffer->Release(), 2u);
    LONGLONG time = 0;
    // A time that was never set is an error of its own, so callers can tell it from a real time of
    // 0.
    EXPECT_EQ(sample->GetSampleTime(&time), MF_E_NO_SAMPLE_TIMESTAMP);
    // Sample times count units of 100 ns, so 333333 is about 33.3 ms, one frame at 30 per second.
    sample->SetSampleTime(333333);
    EXPECT_EQ(sample->GetSampleTime(&time), S_OK);
    EXPECT_EQ(time, 333333);
    ComPtr<IMFAttributes> attributes;
    // IMFSample derives from IMFAttributes, so the query for the base interface succeeds, while
    // the one for the unrelated media type below is refused.
    EXPECT_EQ(sample.As(&attributes), S_OK);
    ComPtr<IMFMediaType> notAType;
    EXPECT_EQ(sample.As(&notAType), E_NOINTERFACE);
}

TEST(MediaObjectsTest, MediaTypeStoresTypedItemsInOrder) {
    ComPtr<IMFMediaType> type;
    ASSERT_EQ(MFCreateMediaType(type.ReleaseAndGetAddressOf()), S_OK);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    // Width and height share one 64-bit item under a single key, which is why the three setters
    // leave a count of 3 and not 4.
    MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, 1280, 720);
    type->SetUINT32(MF_MT_AVG_BITRATE, 3000000);
    UINT32 count = 0;
    type->GetCount(&count);
    EXPECT_EQ(count, 3u);
    GUID key{};
    PROPVARIANT value;
    // Index 1 is the second key set: items are listed in the order they were first stored.
    ASSERT_EQ(type->GetItemByIndex(1, &key, &value), S_OK);
    EXPECT_EQ(key, MF_MT_FRAME_SIZE);
    // The width sits in the upper 32 bits and the height in the lower ones.
    EXPECT_EQ(value.uhVal, (1280ull << 32) | 720);
    UINT32 wrongType = 0;
    // Two different failures: here the key exists but holds a 64-bit item, on the next line the
    // key was never set.
    EXPECT_EQ(type->GetUINT32(MF_MT_FRAME_SIZE, &wrongType), MF_E_INVALIDTYPE);
    EXPECT_EQ(type->GetUINT32(MF_MT_SUBTYPE, &wrongType), MF_E_ATTRIBUTENOTFOUND);
    GUID major{};
    EXPECT_EQ(type->GetMajorType(&major), S_OK);
    EXPECT_EQ(major, MFMediaType_Video);
    EXPECT_EQ(GuidToString(MFVideoFormat_NV12), "{3231564E-0000-0010-8000-00AA00389B71}");
}

// Only the first field varies, so two keys are equal exactly when their numbers are. The tests
// rely on this to turn an index back into a key.
constexpr GUID KeyOf(uint32_t n) { return GUID{n, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}}; }

// Release returns the count that remains, so the added pair reads the count and leaves it
// unchanged. The result includes the caller's own reference and is exact only while no other
// thread touches the object.
ULONG RefCount(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

ComPtr<IMFAttributes> NewAttributes() {
    ComPtr<IMFAttributes> attributes;
    // EXPECT and not ASSERT, because the fatal form returns without a value and does not compile
    // in a function that returns one. The 4 is an initial size, not a limit: one test stores seven
    // items.
    EXPECT_EQ(MFCreateAttributes(attributes.ReleaseAndGetAddressOf(), 4), S_OK);
    return attributes;
}

// One item of every type, as GetItemType names it; each getter refuses the other types.
TEST(AttributesTest, StoresEveryItemTypeAndRefusesTheWrongGetter) {
    auto store = NewAttributes();
    auto inner = NewAttributes();
    const UINT8 blob[] = {9, 8, 7};
    ASSERT_EQ(store->SetUINT32(KeyOf(1), 0xFFFFFFFFu), S_OK);
    ASSERT_EQ(store->SetUINT64(KeyOf(2), 1ull << 40), S_OK);
    ASSERT_EQ(store->SetDouble(KeyOf(3), 29.97), S_OK);
    ASSERT_EQ(store->SetGUID(KeyOf(4), MFMediaType_Video), S_OK);
    ASSERT_EQ(store->SetString(KeyOf(5), L"camera"), S_OK);
    ASSERT_EQ(store->SetBlob(KeyOf(6), blob, sizeof blob), S_OK);
    ASSERT_EQ(store->SetUnknown(KeyOf(7), inner.Get()), S_OK);

    // Same order as the setters above: types[i] belongs to KeyOf(i + 1), so a new item needs its
    // entry at the matching place.
    const MF_ATTRIBUTE_TYPE types[] = {MF_ATTRIBUTE_UINT32,  MF_ATTRIBUTE_UINT64, MF_ATTRIBUTE_DOUBLE,
                                       MF_ATTRIBUTE_GUID,    MF_ATTRIBUTE_STRING, MF_ATTRIBUTE_BLOB,
                                       MF_ATTRIBUTE_IUNKNOWN};
    for (uint32_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        const GUID key = KeyOf(i + 1);
        MF_ATTRIBUTE_TYPE type{};
        ASSERT_EQ(store->GetItemType(key, &type), S_OK);
        EXPECT_EQ(type, types[i]);
        // Left unset because the loop looks only at success or failure; the values are checked
        // after it.
        UINT32 u32;
        UINT64 u64;
        double d;
        GUID g;
        UINT32 length;
        const bool isString = type == MF_ATTRIBUTE_STRING;
        const bool isBlob = type == MF_ATTRIBUTE_BLOB;
        // Each line compares two booleans, so it fails both when the right getter is refused and
        // when a wrong one is accepted.
        EXPECT_EQ(SUCCEEDED(store->GetUINT32(key, &u32)), type == MF_ATTRIBUTE_UINT32);
        EXPECT_EQ(SUCCEEDED(store->GetUINT64(key, &u64)), type == MF_ATTRIBUTE_UINT64);
        EXPECT_EQ(SUCCEEDED(store->GetDouble(key, &d)), type == MF_ATTRIBUTE_DOUBLE);
        EXPECT_EQ(SUCCEEDED(store->GetGUID(key, &g)), type == MF_ATTRIBUTE_GUID);
        EXPECT_EQ(SUCCEEDED(store->GetStringLength(key, &length)), isString);
        EXPECT_EQ(SUCCEEDED(store->GetBlobSize(key, &length)), isBlob);
        // The refusal must name the type as the reason, since the key is present.
        if (type != MF_ATTRIBUTE_UINT32) {
            EXPECT_EQ(store->GetUINT32(key, &u32), MF_E_INVALIDTYPE);
        }
    }

    UINT32 u32 = 0;
    UINT64 u64 = 0;
    double d = 0;
    GUID g{};
    EXPECT_EQ(store->GetUINT32(KeyOf(1), &u32), S_OK);
    EXPECT_EQ(u32, 0xFFFFFFFFu);
    EXPECT_EQ(store->GetUINT64(KeyOf(2), &u64), S_OK);
    EXPECT_EQ(u64, 1ull << 40);
    EXPECT_EQ(store->GetDouble(KeyOf(3), &d), S_OK);
    EXPECT_EQ(d, 29.97);
    EXPECT_EQ(store->GetGUID(KeyOf(4), &g), S_OK);
    EXPECT_EQ(g, MFMediaType_Video);
    ComPtr<IMFAttributes> back;
    // The stored object itself comes back, not a copy, as the pointer comparison shows.
    EXPECT_EQ(store->GetUnknown(KeyOf(7), IID_PPV_ARGS(back.ReleaseAndGetAddressOf())), S_OK);
    EXPECT_EQ(back.Get(), inner.Get());
    ComPtr<IMFSample> notASample;
    // The item has the right type here, but the object behind it does not offer IMFSample, so the
    // error is that of the interface query.
    EXPECT_EQ(store->GetUnknown(KeyOf(7), IID_PPV_ARGS(notASample.ReleaseAndGetAddressOf())), E_NOINTERFACE);
    EXPECT_EQ(store->GetUINT32(KeyOf(99), &u32), MF_E_ATTRIBUTENOTFOUND);
}

TEST(AttributesTest, SettingAKeyAgainReplacesItInPlace) {
    auto store = NewAttributes();
    store->SetUINT32(KeyOf(1), 1);
    store->SetUINT32(KeyOf(2), 2);
    // The new value has another type than the old one. The key still keeps index 0 and the count
    // stays 2.
    store->SetDouble(KeyOf(1), 0.5);
    UINT32 count = 0;
    store->GetCount(&count);
    EXPECT_EQ(count, 2u);
    GUID key{};
    PROPVARIANT value;
    ASSERT_EQ(store->GetItemByIndex(0, &key, &value), S_OK);
    EXPECT_EQ(key, KeyOf(1));
    EXPECT_EQ(value.vt, VT_R8);
    // With two items the valid indexes are 0 and 1, so 2 is the first one out of range.
    EXPECT_EQ(store->GetItemByIndex(2, &key, &value), E_INVALIDARG);
    EXPECT_EQ(store->DeleteItem(KeyOf(1)), S_OK);
    store->GetCount(&count);
    EXPECT_EQ(count, 1u);
}

TEST(AttributesTest, CopyAllItemsReplacesTheDestinationAndSharesObjects) {
    auto source = NewAttributes();
    auto destination = NewAttributes();
    auto shared = NewAttributes();
    source->SetUINT32(KeyOf(1), 7);
    source->SetString(KeyOf(2), L"mic");
    source->SetUnknown(KeyOf(3), shared.Get());
    // Key 9 exists only in the destination and must be gone after the copy: the result is the
    // source's three items, not a merge of four.
    destination->SetUINT32(KeyOf(9), 9);
    ASSERT_EQ(source->CopyAllItems(destination.Get()), S_OK);

    UINT32 count = 0;
    destination->GetCount(&count);
    EXPECT_EQ(count, 3u);
    UINT32 value = 0;
    EXPECT_EQ(destination->GetUINT32(KeyOf(9), &value), MF_E_ATTRIBUTENOTFOUND);
    EXPECT_EQ(destination->GetUINT32(KeyOf(1), &value), S_OK);
    EXPECT_EQ(value, 7u);
    for (UINT32 i = 0; i < count; ++i) {
        GUID key{};
        // The value pointer may be null when only the key is wanted.
        ASSERT_EQ(destination->GetItemByIndex(i, &key, nullptr), S_OK);
        // Keys 1, 2, 3 at indexes 0, 1, 2 show that the copy keeps the source's order.
        EXPECT_EQ(key, KeyOf(i + 1));
    }
    EXPECT_EQ(RefCount(shared.Get()), 3u);  // ours and one per store
    EXPECT_EQ(source->CopyAllItems(nullptr), E_POINTER);
}

TEST(AttributesTest, StringsAndBlobsNeedRoomForTheirContent) {
    auto store = NewAttributes();
    store->SetString(KeyOf(1), L"Integrated Camera");
    const std::wstring text = L"Integrated Camera";
    UINT32 length = 0;
    EXPECT_EQ(store->GetStringLength(KeyOf(1), &length), S_OK);
    // The length leaves out the terminator: 17 for this text, while the buffer that receives it
    // needs 18.
    EXPECT_EQ(length, text.size());

    // The filler shows whether a refused call has written anything.
    std::vector<wchar_t> buffer(text.size() + 1, L'#');
    // Offers 17 characters, exactly one too few because the terminator needs a place as well.
    EXPECT_EQ(store->GetString(KeyOf(1), buffer.data(), static_cast<UINT32>(text.size()), &length),
              E_NOT_SUFFICIENT_BUFFER);
    EXPECT_EQ(buffer[0], L'#');  // untouched
    ASSERT_EQ(store->GetString(KeyOf(1), buffer.data(), static_cast<UINT32>(buffer.size()), &length), S_OK);
    EXPECT_EQ(std::wstring(buffer.data()), text);

    LPWSTR allocated = nullptr;
    // The callee allocates the text, and the caller owns it and must free it with CoTaskMemFree.
    // The same holds for GetAllocatedBlob below.
    ASSERT_EQ(store->GetAllocatedString(KeyOf(1), &allocated, &length), S_OK);
    EXPECT_EQ(std::wstring(allocated), text);
    CoTaskMemFree(allocated);

    const UINT8 blob[] = {1, 2, 3, 4};
    store->SetBlob(KeyOf(2), blob, sizeof blob);
    UINT8 small[3] = {};
    UINT32 size = 0;
    // A blob has no terminator, so its need is exactly its 4 bytes, and 3 are refused.
    EXPECT_EQ(store->GetBlob(KeyOf(2), small, sizeof small, &size), E_NOT_SUFFICIENT_BUFFER);
    UINT8* copy = nullptr;
    ASSERT_EQ(store->GetAllocatedBlob(KeyOf(2), &copy, &size), S_OK);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::memcmp(copy, blob, 4), 0);
    CoTaskMemFree(copy);
}

TEST(MediaBufferTest, CurrentLengthStaysWithinTheMaximum) {
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(MFCreateMemoryBuffer(16, buffer.ReleaseAndGetAddressOf()), S_OK);
    // One byte past the maximum is refused, while the maximum itself is allowed.
    EXPECT_EQ(buffer->SetCurrentLength(17), E_INVALIDARG);
    EXPECT_EQ(buffer->SetCurrentLength(16), S_OK);
    BYTE* data = nullptr;
    DWORD maxLength = 0, current = 0;
    // Lock reports both the capacity and the current length, here equal since the length was just
    // set to 16. Each Lock is paired with an Unlock.
    ASSERT_EQ(buffer->Lock(&data, &maxLength, &current), S_OK);
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(maxLength, 16u);
    EXPECT_EQ(current, 16u);
    EXPECT_EQ(buffer->Unlock(), S_OK);
}

// Makes a buffer whose capacity may exceed its content. The bytes must fit into maxLength, as the
// copy does not check. Writing through the locked pointer does not change the current length, so
// it is set separately; otherwise a reader would not see the content.
ComPtr<IMFMediaBuffer> BufferWith(const std::string& bytes, DWORD maxLength) {
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(MFCreateMemoryBuffer(maxLength, buffer.ReleaseAndGetAddressOf()), S_OK);
    BYTE* data = nullptr;
    buffer->Lock(&data, nullptr, nullptr);
    std::memcpy(data, bytes.data(), bytes.size());
    buffer->Unlock();
    buffer->SetCurrentLength(static_cast<DWORD>(bytes.size()));
    return buffer;
}

TEST(SampleTest, ConvertToContiguousBufferJoinsTheCurrentBytesOfEveryBuffer) {
    ComPtr<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(sample.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IMFMediaBuffer> none;
    // A sample without buffers has nothing to join, and the call fails instead of giving an empty
    // buffer.
    EXPECT_TRUE(FAILED(sample->ConvertToContiguousBuffer(none.ReleaseAndGetAddressOf())));

    auto first = BufferWith("abc", 10);  // only the current length counts, not the maximum
    auto second = BufferWith("defgh", 5);
    sample->AddBuffer(first.Get());
    sample->AddBuffer(second.Get());
    DWORD total = 0;
    sample->GetTotalLength(&total);
    // 3 + 5 current bytes; adding the capacities would give 15.
    EXPECT_EQ(total, 8u);

    ComPtr<IMFMediaBuffer> joined;
    ASSERT_EQ(sample->ConvertToContiguousBuffer(joined.ReleaseAndGetAddressOf()), S_OK);
    BYTE* data = nullptr;
    DWORD length = 0;
    ASSERT_EQ(joined->Lock(&data, nullptr, &length), S_OK);
    // Built from pointer and length because the joined bytes carry no terminator.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), "abcdefgh");
    joined->Unlock();
    DWORD buffers = 0;
    sample->GetBufferCount(&buffers);
    // Joining changes the sample itself: the joined buffer takes the place of the two parts.
    EXPECT_EQ(buffers, 1u);
    EXPECT_EQ(RefCount(first.Get()), 1u);  // the sample let go of the parts

    // One buffer: the same buffer comes back.
    ComPtr<IMFMediaBuffer> again;
    ASSERT_EQ(sample->ConvertToContiguousBuffer(again.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(again.Get(), joined.Get());
}

TEST(GuidTest, RegistryTextRoundTripsAndRejectsMalformedText) {
    GUID parsed{};
    ASSERT_TRUE(GuidFromString("{3231564E-0000-0010-8000-00AA00389B71}", &parsed));
    EXPECT_EQ(parsed, MFVideoFormat_NV12);
    ASSERT_TRUE(GuidFromString(GuidToString(KeyOf(0xDEADBEEF)), &parsed));
    EXPECT_EQ(parsed, KeyOf(0xDEADBEEF));
    // In turn: empty text, one digit too few, a last digit that is not hexadecimal, and a wrong
    // separator after the first group.
    for (const char* bad : {"", "{3231564E-0000-0010-8000-00AA00389B7}", "{3231564E-0000-0010-8000-00AA00389B7G}",
                            "{3231564E+0000-0010-8000-00AA00389B71}"}) {
        EXPECT_FALSE(GuidFromString(bad, &parsed)) << bad;
    }
}

TEST(CollectionTest, HoldsOneReferencePerElementAndHandsItOutOnRemove) {
    ComPtr<IMFCollection> collection;
    ASSERT_EQ(MFCreateCollection(collection.ReleaseAndGetAddressOf()), S_OK);
    auto first = NewAttributes();
    auto second = NewAttributes();
    collection->AddElement(first.Get());
    collection->AddElement(second.Get());
    EXPECT_EQ(RefCount(first.Get()), 2u);
    DWORD count = 0;
    collection->GetElementCount(&count);
    EXPECT_EQ(count, 2u);

    ComPtr<IUnknown> element;
    ASSERT_EQ(collection->GetElement(1, element.ReleaseAndGetAddressOf()), S_OK);
    // Ours, the collection's and the one GetElement added for the caller.
    EXPECT_EQ(RefCount(second.Get()), 3u);
    // ReleaseAndGetAddressOf drops the element held so far before the call, so the second object
    // is back to two references. The count of 1 at the end depends on that.
    EXPECT_EQ(collection->GetElement(2, element.ReleaseAndGetAddressOf()), E_INVALIDARG);

    IUnknown* removed = nullptr;
    // Removal passes the collection's own reference to the caller, so the count stays 2 and the
    // caller has to release it.
    ASSERT_EQ(collection->RemoveElement(0, &removed), S_OK);
    EXPECT_EQ(RefCount(first.Get()), 2u);  // ours and the one handed out
    removed->Release();
    // The second element has moved up to index 0 after the first removal.
    ASSERT_EQ(collection->RemoveElement(0, nullptr), S_OK);  // no taker: the collection releases it
    EXPECT_EQ(RefCount(second.Get()), 1u);
    collection->GetElementCount(&count);
    EXPECT_EQ(count, 0u);
}

}  // namespace
