// Process through the window: reading and repairing the fields with either decimal
// separator, the worker that runs the pipeline, and what happens when a computation fails,
// when the user acts while it runs, and when the window is closed under it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "AppTestSupport.h"
#include "NumberText.h"
#include "Parallel.h"
#include "RotateImage.h"
#include "ScaleImage.h"
#include "ShiftImage.h"

namespace {

using AppTest::AppWindowTest;
using AppTest::DialogAnswerer;
using AppTest::PressButton;
using AppTest::SeenDialog;
using AppTest::WindowText;
using TarnUtils::Extended;
using TarnUtils::TBitmap;
using Clock = std::chrono::steady_clock;

constexpr char StatusPrefix[] = "Calculation time (sec): \n\r";

// The texts of the panel's fields, neutral unless a test says otherwise.
struct Fields {
  const char *angle = "0", *centreX = "0", *centreY = "0", *scaleX = "1", *scaleY = "1",
             *shiftX = "0", *shiftY = "0", *red = "0", *green = "0", *blue = "0";
  void Type() const {
    const std::pair<HWND, const char*> all[] = {
        {AngleEdit, angle},   {CentreXEdit, centreX}, {CentreYEdit, centreY}, {ScaleXEdit, scaleX},
        {ScaleYEdit, scaleY}, {ShiftXEdit, shiftX},   {ShiftYEdit, shiftY},   {RedEdit, red},
        {GreenEdit, green},   {BlueEdit, blue}};
    for (const auto& [field, text] : all) SetWindowTextA(field, text);
  }
};

// Handles messages until the computation that Process started has ended and its worker
// has returned, then once more for what its end posted. False on timeout.
bool WaitForComputation(int timeoutMs = 60000) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (ProcessingRunning) {
    if (Clock::now() > end) return false;
    AppTest::PumpMessages();
    Sleep(1);
  }
  while (ProcessingThreadHandle && WaitForSingleObject(ProcessingThreadHandle, 1) == WAIT_TIMEOUT) {
    if (Clock::now() > end) return false;
    AppTest::PumpMessages();
  }
  AppTest::PumpMessages();
  return true;
}

// Save, with `path` typed into its dialog, writes a file that holds the result.
void ExpectSaveWritesTheResult(const std::string& path) {
  const auto seen = AppTest::WithAnswers({AppTest::TypeFileName(path)}, [] {
    SendMessageA(MainWindow, WM_COMMAND, 0, reinterpret_cast<LPARAM>(SaveButton));
  });
  EXPECT_EQ(seen.size(), 1u);
  TBitmap saved;
  ASSERT_NO_THROW(saved.LoadFromFile(path));
  EXPECT_TRUE(TestSupport::SameImage(saved, *ResultImage));
}

void PressProcess() {
  SendMessageA(MainWindow, WM_COMMAND, 0, reinterpret_cast<LPARAM>(ProcessButton));
}

void PressRotation(bool counterClockwise) {
  SendMessageA(counterClockwise ? CounterClockwiseButton : ClockwiseButton, BM_CLICK, 0, 0);
}

// Presses Process and waits for the computation, answering `boxes` message boxes with OK.
// The checks show theirs inside the command; a failed computation posts its own, which the
// last round of message handling shows.
std::vector<SeenDialog> Process(std::size_t boxes = 0) {
  return AppTest::WithAnswers(std::vector<AppTest::Answer>(boxes, PressButton(IDOK)), [] {
    PressProcess();
    EXPECT_TRUE(WaitForComputation()) << "the computation did not end";
  });
}

// Sets the user locale's decimal separator (UTF-8) and restores it on leaving the scope.
class DecimalSeparatorScope {
 public:
  explicit DecimalSeparatorScope(const std::string& separator) {
    GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, saved_, 8);
    wchar_t text[8] = {};
    if (MultiByteToWideChar(CP_UTF8, 0, separator.c_str(), -1, text, 8) > 0)
      set_ = SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, text) != FALSE;
  }
  ~DecimalSeparatorScope() { SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, saved_); }
  bool Set() const { return set_; }

 private:
  wchar_t saved_[8] = {};
  bool set_ = false;
};

// The Arabic decimal separator, two bytes in UTF-8.
constexpr char ArabicSeparator[] = "\u066B";

// A main window with a small random image loaded as a load leaves it.
class ProcessTest : public AppWindowTest {
 protected:
  void SetUp() override {
    AppWindowTest::SetUp();
    if (HasFatalFailure()) return;
    UseImage(9, 7, 11);
  }
  void UseImage(std::int32_t width, std::int32_t height, std::uint32_t seed) {
    TestSupport::MakeRandomImage(SourceImage, width, height, seed);
    ImageLoaded = true;
    ShowSource = true;
    EnableWindow(ProcessButton, TRUE);
    EnableWindow(SaveButton, FALSE);
    RefitAndRepaintPreview();
  }
  struct Buttons {
    bool open, save, process;
    bool operator==(const Buttons&) const = default;
  };
  static Buttons ButtonStates() {
    return {IsWindowEnabled(OpenButton) != FALSE, IsWindowEnabled(SaveButton) != FALSE,
            IsWindowEnabled(ProcessButton) != FALSE};
  }
};

// --- Parameter entry -----------------------------------------------------------------

struct EntryCase {
  const char* separator;
  HWND* field;
  const char* typed;
  const char* shown;    // the field's text afterwards
  const char* message;  // the warning, or null when the text is accepted
  Extended TarnUtils::TransformParams::*param = nullptr;  // the value stored, when checked
  Extended value = 0;
};

using P = TarnUtils::TransformParams;

TEST_F(ProcessTest, FieldsAreRepairedCheckedAndRewrittenWithEitherSeparator) {
  const EntryCase cases[] = {
      {".", &AngleEdit, "12,5", "12.5", nullptr, &P::Angle, 12.5L},
      {".", &AngleEdit, "1,2,3", "1.2,3", "Enter a valid angle value"},
      {".", &AngleEdit, "-90", "90", nullptr, &P::Angle, 90},
      {".", &AngleEdit, " +1.5E1 ", "15", nullptr, &P::Angle, 15},
      {".", &AngleEdit, "-0.0000015", "1.5E-6", nullptr},
      {".", &AngleEdit, "abc", "abc", "Enter a valid angle value"},
      {".", &CentreXEdit, "-10.5", "-10.5", nullptr, &P::CentreX, -10.5L},
      {".", &CentreXEdit, "1,5", "1.5", nullptr, &P::CentreX, 1.5L},
      {".", &CentreYEdit, " 7 ", " 7 ", nullptr, &P::CentreY, 7},
      {".", &CentreYEdit, "1.5.5", "1.5.5", "Enter a valid centre Y value"},
      {".", &ScaleXEdit, "-2", "2", nullptr, &P::ScaleX, 2},
      {".", &ScaleXEdit, "0", "1", nullptr, &P::ScaleX, 1},
      {".", &ScaleXEdit, "1e5000", "1e5000", "Enter a valid scale X value"},
      {".", &ScaleYEdit, "0.0", "1", nullptr, &P::ScaleY, 1},
      {".", &ScaleYEdit, "-0", "1", nullptr, &P::ScaleY, 1},
      {".", &ScaleYEdit, "1.50", "1.5", nullptr, &P::ScaleY, 1.5L},
      {".", &ShiftXEdit, "", "", "Enter a valid shift X value"},
      {".", &ShiftXEdit, "-3.25", "-3.25", nullptr, &P::ShiftX, -3.25L},
      {".", &ShiftXEdit, "nan", "nan", "Enter a valid shift X value"},
      {".", &ShiftYEdit, "", "", "Enter a valid shift Y value"},
      {".", &ShiftYEdit, "inf", "inf", "Enter a valid shift Y value"},
      {",", &AngleEdit, "12.5", "12,5", nullptr, &P::Angle, 12.5L},
      {",", &AngleEdit, "-1,25e1", "12,5", nullptr, &P::Angle, 12.5L},
      {",", &AngleEdit, "1.2.3", "1,2.3", "Enter a valid angle value"},
      {",", &CentreXEdit, "-10,5", "-10,5", nullptr, &P::CentreX, -10.5L},
      {",", &ScaleXEdit, "0.5", "0,5", nullptr, &P::ScaleX, 0.5L},
      {",", &ScaleYEdit, "3,0", "3", nullptr, &P::ScaleY, 3},
      {",", &ShiftYEdit, "2.5", "2,5", nullptr, &P::ShiftY, 2.5L},
      // A separator of more than one byte: it and a point are both accepted, and the field
      // is written back with the locale's own.
      {ArabicSeparator, &AngleEdit, "12\u066B5", "12\u066B5", nullptr, &P::Angle, 12.5L},
      {ArabicSeparator, &AngleEdit, "-12.5", "12\u066B5", nullptr, &P::Angle, 12.5L},
      {ArabicSeparator, &CentreXEdit, "-10.25", "-10\u066B25", nullptr, &P::CentreX, -10.25L},
      {ArabicSeparator, &CentreYEdit, "0\u066B5e1", "0\u066B5e1", nullptr, &P::CentreY, 5},
      {ArabicSeparator, &AngleEdit, "-0.0000015", "1\u066B5E-6", nullptr},
      {ArabicSeparator, &ScaleXEdit, "2.50", "2\u066B5", nullptr, &P::ScaleX, 2.5L},
      {ArabicSeparator, &ShiftXEdit, "1,5", "1,5", "Enter a valid shift X value"},
      {ArabicSeparator, &ShiftYEdit, "1.2.3", "1\u066B2.3", "Enter a valid shift Y value"},
      {ArabicSeparator, &ShiftYEdit, "1\u066B2\u066B3", "1\u066B2\u066B3",
       "Enter a valid shift Y value"},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(std::string("separator '") + c.separator + "', typed \"" + c.typed + "\"");
    DecimalSeparatorScope locale(c.separator);
    ASSERT_TRUE(locale.Set());
    ASSERT_EQ(DecimalSeparator(), c.separator);
    Fields().Type();
    SetWindowTextA(*c.field, c.typed);
    ResultImage = nullptr;
    const auto seen = Process(c.message ? 1 : 0);
    EXPECT_EQ(WindowText(*c.field), c.shown);
    if (c.message) {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].caption, "Error");
      EXPECT_EQ(seen[0].text, c.message);
      EXPECT_EQ(ResultImage, nullptr) << "a computation ran";
      EXPECT_TRUE(IsWindowEnabled(ProcessButton));
    } else {
      EXPECT_NE(ResultImage, nullptr) << "no computation ran";
      if (c.param) {
        EXPECT_EQ(PanelParams.*c.param, c.value);
      }
    }
  }
  EXPECT_EQ(DecimalSeparator(), ".") << "the locale was not restored";
}

TEST_F(ProcessTest, TheFirstInvalidFieldStopsTheChecksAndKeepsWhatWasDoneBefore) {
  Fields fields;
  fields.angle = "x";
  fields.shiftX = "y";
  fields.Type();
  auto seen = Process(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, "Enter a valid angle value");

  fields.angle = "-45";
  fields.scaleX = "0";
  fields.red = "300";
  fields.Type();
  seen = Process(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, "Enter a valid shift X value");
  EXPECT_EQ(WindowText(AngleEdit), "45");
  EXPECT_EQ(PanelParams.Angle, 45);
  EXPECT_EQ(WindowText(ScaleXEdit), "1");
  EXPECT_EQ(PanelParams.ScaleX, 1);
  EXPECT_EQ(WindowText(RedEdit), "300") << "the colour is read only after the shift";
  EXPECT_EQ(ResultImage, nullptr);
}

TEST_F(ProcessTest, ColourComponentsOutsideTheRangeBecome255AndNonNumbersAreRejected) {
  struct ColourCase {
    const char* typed[3];
    const char* shown[3];
    const char* message;  // null when accepted
    std::uint8_t bytes[3];
  };
  const ColourCase cases[] = {
      {{"300", "0", "255"}, {"255", "0", "255"}, nullptr, {255, 0, 255}},
      {{"256", "-5", "7"}, {"255", "255", "7"}, nullptr, {255, 255, 7}},
      {{"99999999999999999999", " 12 ", "+3"}, {"255", " 12 ", "+3"}, nullptr, {255, 12, 3}},
      {{"", "0", "0"}, {"", "0", "0"}, "Enter a valid red value", {}},
      // All three are read before any is corrected: the red 300 stays.
      {{"300", "1x", "0"}, {"300", "1x", "0"}, "Enter a valid green value", {}},
      {{"1", "2", "-"}, {"1", "2", "-"}, "Enter a valid blue value", {}},
      {{"1", "2", "3.0"}, {"1", "2", "3.0"}, "Enter a valid blue value", {}},
  };
  const HWND fields[3] = {RedEdit, GreenEdit, BlueEdit};
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(std::string(c.typed[0]) + " " + c.typed[1] + " " + c.typed[2]);
    Fields neutral;
    neutral.red = c.typed[0];
    neutral.green = c.typed[1];
    neutral.blue = c.typed[2];
    neutral.shiftX = "0.5";  // the shift paints the background, which shows the colour
    neutral.Type();
    ResultImage = nullptr;
    const auto seen = Process(c.message ? 1 : 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(WindowText(fields[i]), c.shown[i]) << i;
    if (c.message) {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].caption, "Error");
      EXPECT_EQ(seen[0].text, c.message);
      EXPECT_EQ(ResultImage, nullptr);
    } else {
      ASSERT_NE(ResultImage, nullptr);
      EXPECT_EQ(PanelParams.BackgroundColour.R, c.bytes[0]);
      EXPECT_EQ(PanelParams.BackgroundColour.G, c.bytes[1]);
      EXPECT_EQ(PanelParams.BackgroundColour.B, c.bytes[2]);
      TBitmap expected;
      TarnUtils::ShiftImage(SourceImage, expected, 0.5L, 0, c.bytes[0], c.bytes[1], c.bytes[2]);
      EXPECT_TRUE(TestSupport::SameImage(*ResultImage, expected));
    }
  }
}

// --- The computation -----------------------------------------------------------------

TEST_F(ProcessTest, NeutralParametersShowTheSourceItselfAndTheTime) {
  Fields().Type();
  EXPECT_TRUE(Process().empty());
  EXPECT_EQ(ResultImage, &SourceImage);
  EXPECT_FALSE(ShowSource);
  EXPECT_EQ(ButtonStates(), (Buttons{true, true, true}));
  EXPECT_EQ(PreviewWidth, 9);
  EXPECT_EQ(PreviewHeight, 7);

  const std::string status = WindowText(StatusLabel);
  ASSERT_EQ(status.rfind(StatusPrefix, 0), 0u) << status;
  Extended seconds = -1;
  ASSERT_TRUE(TarnUtils::ParseReal(status.substr(sizeof StatusPrefix - 1), seconds)) << status;
  EXPECT_GE(seconds, 0);
  EXPECT_LT(seconds, 10);
}

TEST_F(ProcessTest, TheStatusTimeUsesTheLocaleSeparator) {
  for (const std::string separator : {",", ArabicSeparator}) {
    SCOPED_TRACE(separator);
    DecimalSeparatorScope locale(separator);
    ASSERT_TRUE(locale.Set());
    Fields fields;
    fields.angle = "30";  // long enough for a time with a fraction
    fields.Type();
    EXPECT_TRUE(Process().empty());
    const std::string status = WindowText(StatusLabel);
    ASSERT_EQ(status.rfind(StatusPrefix, 0), 0u) << status;
    const std::string number = status.substr(sizeof StatusPrefix - 1);
    EXPECT_EQ(number.find('.'), std::string::npos) << number;
    const std::size_t at = number.find(separator);
    ASSERT_NE(at, std::string::npos) << number;
    Extended seconds = -1;
    EXPECT_TRUE(TarnUtils::ParseReal(
        number.substr(0, at) + "." + number.substr(at + separator.size()), seconds))
        << number;
  }
}

// Every text the status label was given, read back after each change, in order.
std::vector<std::wstring> statusTexts;
WNDPROC originalStatusProc = nullptr;

LRESULT CALLBACK RecordStatus(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const LRESULT result = CallWindowProcA(originalStatusProc, window, message, wParam, lParam);
  if (message == WM_SETTEXT) {
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    statusTexts.push_back(text);
  }
  return result;
}

// One progress text: the stage's name, an ellipsis and the percent.
struct ProgressText {
  std::wstring stage;
  int percent = -1;
};
bool ReadProgressText(const std::wstring& text, ProgressText& progress) {
  const std::size_t ellipsis = text.find(L"\u2026 ");
  if (ellipsis == std::wstring::npos || text.size() < ellipsis + 4 ||
      text.compare(text.size() - 2, 2, L" %") != 0)
    return false;
  progress.stage = text.substr(0, ellipsis);
  const std::wstring digits = text.substr(ellipsis + 2, text.size() - 2 - (ellipsis + 2));
  if (digits.empty() || digits.size() > 3) return false;
  for (wchar_t c : digits)
    if (c < L'0' || c > L'9') return false;
  progress.percent = std::stoi(digits);
  return true;
}

TEST_F(ProcessTest, TheStatusShowsStageAndPercentWhileAComputationRuns) {
  UseImage(1200, 900, 3);
  struct StageCase {
    const char *scaleX, *angle, *shiftX;
    std::vector<std::wstring> stages;  // the names that may appear, in this order
  };
  const StageCase cases[] = {
      {"1.25", "0", "0", {L"Scaling"}},
      {"1", "30", "0", {L"Rotating"}},
      {"1", "0", "0.5", {L"Shifting"}},
      {"1.25", "30", "0.5", {L"Scaling", L"Rotating", L"Shifting"}},
  };
  originalStatusProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(StatusLabel, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RecordStatus)));
  for (const StageCase& c : cases) {
    SCOPED_TRACE(std::string("scale X ") + c.scaleX + ", angle " + c.angle + ", shift X " +
                 c.shiftX);
    Fields fields;
    fields.scaleX = c.scaleX;
    fields.angle = c.angle;
    fields.shiftX = c.shiftX;
    fields.Type();
    statusTexts.clear();
    const auto start = Clock::now();
    EXPECT_TRUE(Process().empty());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    // The calculation time is the last text and stays.
    ASSERT_FALSE(statusTexts.empty());
    const std::string status = WindowText(StatusLabel);
    EXPECT_EQ(status.rfind(StatusPrefix, 0), 0u) << status;
    EXPECT_EQ(statusTexts.back().rfind(L"Calculation time (sec): ", 0), 0u);

    // Before it: the stages in the pipeline's order, each with a rising percent.
    std::size_t stage = 0;
    int lastPercent = -1;
    for (std::size_t i = 0; i + 1 < statusTexts.size(); ++i) {
      ProgressText progress;
      ASSERT_TRUE(ReadProgressText(statusTexts[i], progress)) << i;
      while (stage < c.stages.size() && c.stages[stage] != progress.stage) {
        ++stage;
        lastPercent = -1;
      }
      ASSERT_LT(stage, c.stages.size()) << "a stage out of order or not run: " << i;
      EXPECT_GE(progress.percent, lastPercent);
      EXPECT_LE(progress.percent, 100);
      lastPercent = progress.percent;
    }
    const std::size_t reports = statusTexts.size() - 1;
    EXPECT_GE(reports, 1u) << "no progress was shown";
    // About 20 a second, and one more at the start of each stage.
    EXPECT_LE(double(reports), seconds * 20 + 1 + double(c.stages.size()));
  }
  SetWindowLongPtrA(StatusLabel, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(originalStatusProc));
}

TEST_F(ProcessTest, AComputationThatFailsAfterShowingProgressPutsTheStatusBack) {
  Fields().Type();
  EXPECT_TRUE(Process().empty());
  const std::string status = WindowText(StatusLabel);
  ASSERT_EQ(status.rfind(StatusPrefix, 0), 0u) << status;

  UseImage(1500, 1200, 4);
  Fields fields;
  fields.angle = "30";
  fields.Type();
  const auto seen = AppTest::WithAnswers({PressButton(IDOK)}, [&] {
    PressProcess();
    // Stopped once the progress shows, which makes the computation fail.
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (ProcessingRunning && WindowText(StatusLabel).rfind(StatusPrefix, 0) == 0 &&
           Clock::now() < end) {
      AppTest::PumpMessages();
      Sleep(1);
    }
    EXPECT_NE(WindowText(StatusLabel).rfind("Rotating", 0), std::string::npos)
        << "no progress before the end";
    TarnUtils::RequestStop();
    EXPECT_TRUE(WaitForComputation()) << "the computation did not end";
  });
  TarnUtils::ClearStopRequest();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].text.find("stopped"), std::string::npos) << seen[0].text;
  EXPECT_EQ(WindowText(StatusLabel), status);
}

TEST_F(ProcessTest, AnglesAreReducedAndTurnedIntoClockwiseOnes) {
  struct AngleCase {
    const char* typed;
    bool counterClockwise;
    Extended reaching;  // the angle RotateImage receives; 0: no rotation
  };
  const AngleCase cases[] = {
      {"360", false, 0},  {"720", true, 0},  {"450", false, 90},
      {"450", true, 270}, {"90", true, 270}, {"30", false, 30},
  };
  for (const AngleCase& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + (c.counterClockwise ? " CCW" : " CW"));
    Fields fields;
    fields.angle = c.typed;
    fields.centreX = "4.5";
    fields.centreY = "3";
    fields.red = "10";
    fields.green = "20";
    fields.blue = "30";
    fields.Type();
    PressRotation(c.counterClockwise);
    EXPECT_TRUE(Process().empty());
    EXPECT_EQ(PanelParams.Angle, c.reaching);
    if (c.reaching == 0) {
      EXPECT_EQ(ResultImage, &SourceImage);
      continue;
    }
    EXPECT_EQ(ResultImage, &WorkImageA);
    TBitmap expected;
    TarnUtils::RotateImage(SourceImage, expected, c.reaching, 4.5L, 3, 10, 20, 30);
    EXPECT_TRUE(TestSupport::SameImage(*ResultImage, expected))
        << TestSupport::Describe(*ResultImage) << " vs " << TestSupport::Describe(expected);
  }
}

TEST_F(ProcessTest, StagesChainThroughTheWorkImages) {
  struct RouteCase {
    const char *scaleY, *angle, *shiftY;
    TBitmap* result;
  };
  const RouteCase cases[] = {
      {"1.5", "0", "0", &WorkImageA},   {"1", "0", "0.25", &WorkImageA},
      {"1.5", "30", "0", &WorkImageB},  {"1.5", "0", "0.25", &WorkImageB},
      {"1", "30", "0.25", &WorkImageB}, {"1.5", "30", "0.25", &WorkImageA},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(std::string("scale Y ") + c.scaleY + ", angle " + c.angle + ", shift Y " +
                 c.shiftY);
    Fields fields;
    fields.scaleY = c.scaleY;
    fields.angle = c.angle;
    fields.shiftY = c.shiftY;
    fields.centreX = "2";
    fields.centreY = "5.5";
    fields.green = "200";
    fields.Type();
    PressRotation(true);
    EXPECT_TRUE(Process().empty());
    EXPECT_EQ(ResultImage, c.result);

    // The same stages called directly.
    TBitmap expected, next;
    TarnUtils::TBitmap const* input = &SourceImage;
    Extended scaleY = 0, angle = 0, shiftY = 0;
    TarnUtils::ParseReal(c.scaleY, scaleY);
    TarnUtils::ParseReal(c.angle, angle);
    TarnUtils::ParseReal(c.shiftY, shiftY);
    if (scaleY != 1) {
      TarnUtils::ScaleImage(*input, expected, 1, scaleY, 0, 200, 0);
      input = &expected;
    }
    if (angle != 0) {
      TarnUtils::RotateImage(*input, next, 360 - angle, 2, 5.5L, 0, 200, 0);
      expected.Swap(next);
      input = &expected;
    }
    if (shiftY != 0) {
      TarnUtils::ShiftImage(*input, next, 0, shiftY, 0, 200, 0);
      expected.Swap(next);
      input = &expected;
    }
    EXPECT_TRUE(TestSupport::SameImage(*ResultImage, *input))
        << TestSupport::Describe(*ResultImage) << " vs " << TestSupport::Describe(*input);
  }
}

TEST_F(ProcessTest, EachProcessStartsAgainFromTheLoadedImage) {
  Fields fields;
  fields.scaleX = "2";
  fields.scaleY = "2";
  fields.Type();
  EXPECT_TRUE(Process().empty());
  ASSERT_NE(ResultImage, nullptr);
  TBitmap first;
  first.Assign(*ResultImage);
  EXPECT_EQ(first.Width(), 18);
  EXPECT_TRUE(Process().empty());
  EXPECT_EQ(ResultImage->Width(), 18);
  EXPECT_TRUE(TestSupport::SameImage(*ResultImage, first));
}

TEST_F(ProcessTest, SaveWritesTheResultAndThePreviewShowsIt) {
  Fields fields;
  fields.angle = "90";
  fields.shiftX = "-1.5";
  fields.blue = "255";
  fields.Type();
  EXPECT_TRUE(Process().empty());
  ASSERT_EQ(ResultImage, &WorkImageB);
  ASSERT_EQ(ResultImage->Width(), 7);
  EXPECT_EQ(PreviewWidth, 7);
  EXPECT_EQ(PreviewHeight, 9);
  const AppTest::ClientPixels screen = AppTest::ReadClientPixels();
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 7; ++x)
      EXPECT_EQ(screen.At(PreviewLeft + x, PreviewTop + y),
                AppTest::Rgb(TestSupport::PixelAt(*ResultImage, x, y)))
          << x << "," << y;

  ExpectSaveWritesTheResult(tempDir + "\\turned.bmp");
}

// --- Failures and the user acting meanwhile ------------------------------------------

TEST_F(ProcessTest, AFailedComputationIsReportedAndKeepsTheImagesAndTheLastResult) {
  Fields fields;
  fields.scaleX = "2";
  fields.Type();
  EXPECT_TRUE(Process().empty());
  ASSERT_EQ(ResultImage, &WorkImageA);
  TBitmap result, source;
  result.Assign(*ResultImage);
  source.Assign(SourceImage);
  const std::string status = WindowText(StatusLabel);

  fields.scaleX = "100000";
  fields.scaleY = "100000";
  fields.Type();
  auto seen = Process(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].caption, "Error");
  EXPECT_NE(seen[0].text.find("too large"), std::string::npos) << seen[0].text;
  EXPECT_EQ(ButtonStates(), (Buttons{true, true, true}));
  EXPECT_EQ(ResultImage, &WorkImageA);
  EXPECT_TRUE(TestSupport::SameImage(*ResultImage, result));
  EXPECT_TRUE(TestSupport::SameImage(SourceImage, source));
  EXPECT_FALSE(ShowSource);
  EXPECT_EQ(WindowText(StatusLabel), status);

  // Right after a load there is no result to save, also after a failure.
  UseImage(5, 4, 2);
  seen = Process(1);
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(ButtonStates(), (Buttons{true, false, true}));

  // The program goes on.
  fields.scaleY = "1";
  fields.scaleX = "3";
  fields.Type();
  EXPECT_TRUE(Process().empty());
  EXPECT_EQ(ResultImage->Width(), 15);
}

// The client area right of the control panel (whose buttons change with the computation).
std::vector<std::uint32_t> PreviewArea(const AppTest::ClientPixels& screen) {
  std::vector<std::uint32_t> area;
  for (int y = 0; y < screen.height; ++y)
    for (int x = PreviewLeft; x < screen.width; ++x) area.push_back(screen.At(x, y));
  return area;
}

// While the worker runs and this thread handles no messages, the worker waits for its
// commit, so everything below happens during the computation.
TEST_F(ProcessTest, EnterProcessDropsAndPaintsDuringAComputationChangeNothing) {
  Fields fields;
  fields.scaleX = "2";
  fields.Type();
  EXPECT_TRUE(Process().empty());
  ASSERT_EQ(ResultImage, &WorkImageA);
  const AppTest::ClientPixels before = AppTest::ReadClientPixels();
  TBitmap source;
  source.Assign(SourceImage);
  const std::string title = WindowText(MainWindow);

  fields.scaleX = "3";  // writes WorkImageA again, the image the preview shows
  fields.angle = "20";
  fields.Type();
  DialogAnswerer answerer({});
  PressProcess();
  ASSERT_TRUE(ProcessingRunning);
  const HANDLE worker = ProcessingThreadHandle;
  // Process has become Cancel, the one button that acts meanwhile.
  EXPECT_EQ(ButtonStates(), (Buttons{false, false, true}));
  EXPECT_EQ(WindowText(ProcessButton), "Cancel");

  SetWindowTextA(AngleEdit, "not a number");  // a second Process would complain
  MSG enter{AngleEdit, WM_CHAR, 13, 1, 0, {0, 0}};
  HandleLoopMessage(enter);
  EXPECT_EQ(ProcessingThreadHandle, worker);

  SendMessageA(MainWindow, WM_DROPFILES,
               reinterpret_cast<WPARAM>(AppTest::MakeDrop({AppTest::SamplePath("tiles.bmp")})), 0);
  EXPECT_EQ(WindowText(MainWindow), title);
  EXPECT_TRUE(TestSupport::SameImage(SourceImage, source));

  RefitAndRepaintPreview();  // fits and paints now
  EXPECT_TRUE(PreviewArea(AppTest::ReadClientPixels()) == PreviewArea(before))
      << "the preview changed during the computation";

  ASSERT_TRUE(WaitForComputation());
  EXPECT_TRUE(answerer.Finish().empty());
  EXPECT_EQ(WindowText(ProcessButton), "Process");
  EXPECT_EQ(ResultImage, &WorkImageB);
  EXPECT_TRUE(TestSupport::SameImage(SourceImage, source));
  EXPECT_EQ(WindowText(MainWindow), title);
  EXPECT_TRUE(PreviewArea(AppTest::ReadClientPixels()) != PreviewArea(before))
      << "the result is not shown";
}

// The memory the process has committed for itself (its private bytes), summed over its
// address space as the system describes it.
std::int64_t PrivateBytes() {
  std::int64_t total = 0;
  MEMORY_BASIC_INFORMATION region{};
  for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
      total += std::int64_t(region.RegionSize);
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    if (next <= at) break;
    at = next;
  }
  return total;
}

// Cancel, by the button or by Esc, during a large rotation: the worker stops at its next
// progress check, the memory of the image it was writing is given back, the last result,
// Save and the preview stay, the status says "Cancelled", and the stop asked for does not
// reach the next computation or the next save.
TEST_F(ProcessTest, CancelStopsALargeRotationFreesItsMemoryAndKeepsTheLastResult) {
  const std::pair<const char*, std::function<void()>> ways[] = {
      {"the Cancel button", [] { PressProcess(); }},
      {"Esc",
       [] {
         MSG escape{AngleEdit, WM_CHAR, 27, 1, 0, {0, 0}};
         HandleLoopMessage(escape);
       }},
  };
  int saves = 0;
  for (const auto& [way, cancel] : ways) {
    SCOPED_TRACE(way);
    UseImage(9, 7, 11);
    Fields fields;
    fields.scaleX = "2";
    fields.Type();
    ASSERT_TRUE(Process().empty());
    ASSERT_EQ(ResultImage, &WorkImageA);
    TBitmap result;
    result.Assign(*ResultImage);
    const std::string status = WindowText(StatusLabel);
    const AppTest::ClientPixels before = AppTest::ReadClientPixels();
    ASSERT_TRUE(WorkImageB.Empty());

    // 24 megapixels, turned by 30 degrees: the rotation writes a new image of about 45
    // megapixels beside the last result.
    TestSupport::MakeRandomImage(SourceImage, 6000, 4000, 3);
    fields.scaleX = "1";
    fields.angle = "30";
    fields.Type();
    const std::int64_t privateBefore = PrivateBytes();
    ASSERT_GT(privateBefore, 0);
    DialogAnswerer answerer({});
    PressProcess();
    ASSERT_TRUE(ProcessingRunning);
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (ProcessingRunning && WindowText(StatusLabel).rfind("Rotating", 0) != 0 &&
           Clock::now() < end) {
      AppTest::PumpMessages();
      Sleep(1);
    }
    ASSERT_TRUE(ProcessingRunning) << "the rotation ended before it could be cancelled";
    // The image being written is counted while the rotation runs.
    const std::int64_t newImageBytes = std::int64_t(7000) * 6400 * 3;
    const std::int64_t privateDuring = PrivateBytes();
    EXPECT_GT(privateDuring - privateBefore, newImageBytes / 2);

    cancel();
    EXPECT_EQ(WindowText(StatusLabel), "Cancelling...");
    ASSERT_TRUE(WaitForComputation(20000)) << "the worker did not stop";
    EXPECT_TRUE(answerer.Finish().empty()) << "a cancel is no failure to report";
    EXPECT_FALSE(TarnUtils::StopRequested());
    EXPECT_EQ(WindowText(StatusLabel), "Cancelled");
    EXPECT_EQ(WindowText(ProcessButton), "Process");
    EXPECT_EQ(ButtonStates(), (Buttons{true, true, true}));
    EXPECT_EQ(ResultImage, &WorkImageA);
    EXPECT_TRUE(TestSupport::SameImage(*ResultImage, result));
    EXPECT_TRUE(WorkImageB.Empty());
    EXPECT_FALSE(ShowSource);
    EXPECT_TRUE(PreviewArea(AppTest::ReadClientPixels()) == PreviewArea(before));
    const std::int64_t privateAfter = PrivateBytes();
    EXPECT_LT(privateAfter - privateBefore, newImageBytes / 4)
        << "before " << privateBefore << ", during " << privateDuring << ", after " << privateAfter;

    // Process works again at once, and so does Save.
    UseImage(9, 7, 11);
    fields.angle = "0";
    fields.scaleX = "3";
    fields.Type();
    EXPECT_TRUE(Process().empty());
    ASSERT_EQ(ResultImage, &WorkImageA);
    EXPECT_EQ(ResultImage->Width(), 27);
    EXPECT_EQ(WindowText(StatusLabel).rfind(StatusPrefix, 0), 0u);
    ExpectSaveWritesTheResult(tempDir + "\\after-cancel-" + std::to_string(++saves) + ".bmp");
  }
}

// Esc and Cancel without a computation change nothing.
TEST_F(ProcessTest, EscWithoutAComputationDoesNothing) {
  const std::string status = WindowText(StatusLabel);
  DialogAnswerer answerer({});
  MSG escape{AngleEdit, WM_CHAR, 27, 1, 0, {0, 0}};
  HandleLoopMessage(escape);
  CancelProcessing();
  AppTest::PumpMessages();
  EXPECT_TRUE(answerer.Finish().empty());
  EXPECT_FALSE(TarnUtils::StopRequested());
  EXPECT_EQ(WindowText(StatusLabel), status);
  EXPECT_EQ(WindowText(ProcessButton), "Process");
  EXPECT_FALSE(ProcessingRunning);
  // Process still starts a computation afterwards.
  EXPECT_TRUE(Process().empty());
  EXPECT_EQ(WindowText(StatusLabel).rfind(StatusPrefix, 0), 0u);
}

// Closing stops the worker and waits for it, then releases the images and quits normally.
// Run in a process of its own, since a worker that would not stop ends the process.
TEST_F(ProcessTest, ClosingDuringAComputationStopsTheWorkerPromptly) {
  EXPECT_EXIT(
      {
        UseImage(400, 300, 5);
        Fields fields;
        // Several seconds of work when not stopped.
        fields.scaleX = "10";
        fields.scaleY = "10";
        fields.angle = "33";
        fields.Type();
        PressProcess();
        // Let the worker get into the rotation, handling what it asks.
        const auto running = Clock::now() + std::chrono::milliseconds(300);
        while (Clock::now() < running) AppTest::PumpMessages();
        const bool wasRunning = ProcessingRunning;
        const auto start = Clock::now();
        const int quitCode = DestroyAndQuit();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const bool released = SourceImage.Empty() && WorkImageA.Empty() && WorkImageB.Empty();
        std::fprintf(stderr, "running %d, quit %d, %.2f s, released %d, worker %p\n",
                     int(wasRunning), quitCode, seconds, int(released),
                     static_cast<void*>(ProcessingThreadHandle));
        const bool good = wasRunning && quitCode == 0 && seconds < 2 && released &&
                          !ProcessingRunning && ProcessingThreadHandle == nullptr;
        std::exit(good ? 7 : 3);
      },
      ::testing::ExitedWithCode(7), "");
}

}  // namespace
