/*
 * Hands collections to EventsProcessor::ProcessEvents and judges it by the log lines, the result
 * and the reference count left behind. The call takes over one reference to the collection, so
 * each test adds one beforehand and then checks that only its own remains. The log is shared
 * between tests, so lines are searched only from the count noted just before the call.
 */
#include "StreamServer/pipeline/EventsProcessor.h"

#include <gtest/gtest.h>

#include "Platform/Media/MediaEvent.h"
#include "Platform/Media/Sample.h"
#include "tests/support/TestLog.h"

namespace {

// A collection whose size cannot be read.
class BrokenCollection final : public ComBase<IMFCollection> {
public:
    // E_FAIL is 0x80004005, the code that the error line is expected to show.
    HRESULT GetElementCount(DWORD*) override { return E_FAIL; }
    HRESULT GetElement(DWORD, IUnknown**) override { return E_FAIL; }
    HRESULT AddElement(IUnknown*) override { return E_FAIL; }
    HRESULT RemoveElement(DWORD, IUnknown**) override { return E_FAIL; }
    HRESULT RemoveAllElements() override { return E_FAIL; }
};

TEST(EventsProcessorTest, LogsEachEventTypeAndReleasesTheCollection) {
    ComPtr<IMFCollection> events;
    ASSERT_EQ(MFCreateCollection(events.GetAddressOf()), S_OK);
    for (const MediaEventType type : {METransformNeedInput, METransformMarker}) {
        ComPtr<IMFMediaEvent> event;
        ASSERT_EQ(MFCreateMediaEvent(type, GUID{}, S_OK, nullptr, event.GetAddressOf()), S_OK);
        events->AddElement(event.Get());
    }
    // A sample offers no event interface. It has to be passed over without a line, which is why
    // three elements give only two warnings.
    ComPtr<IMFSample> notAnEvent;
    ASSERT_EQ(MFCreateSample(notAnEvent.GetAddressOf()), S_OK);
    events->AddElement(notAnEvent.Get());

    const size_t before = TestLogFile::Instance().LineCount();
    events->AddRef();  // the reference the call takes over
    EXPECT_TRUE(EventsProcessor::ProcessEvents(events.Get()));
    // One reference held by the pointer plus this one makes 2; 3 would mean that the call kept its
    // own.
    EXPECT_EQ(events->AddRef(), 2u) << "the call released its reference";
    events->Release();

    const auto lines = TestLogFile::Instance().LinesWith({"WARN", "[EventsProcessor::ProcessEvents@"}, before);
    ASSERT_EQ(lines.size(), 2u);
    // 601 is METransformNeedInput and 604 is METransformMarker, logged in the order they were
    // added.
    EXPECT_NE(lines[0].find("]     event: 601"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("]     event: 604"), std::string::npos) << lines[1];
}

TEST(EventsProcessorTest, UnreadableCountIsLoggedAndReleased) {
    ComPtr<IMFCollection> broken = MakeComObject<BrokenCollection>();
    const size_t before = TestLogFile::Instance().LineCount();
    broken->AddRef();
    EXPECT_FALSE(EventsProcessor::ProcessEvents(broken.Get()));
    EXPECT_EQ(broken->AddRef(), 2u);
    broken->Release();
    EXPECT_EQ(
        TestLogFile::Instance().LinesWith({"ERROR", "(hr = 0x80004005); Failed to get events count"}, before).size(),
        1u);
    // A null collection is refused with false.
    EXPECT_FALSE(EventsProcessor::ProcessEvents(nullptr));
}

}  // namespace
