// The preview: the fit of the picture into the client area and what a paint leaves on
// screen (read back from the window's own device context).
#include <array>
#include <cstring>

#include "AppTestSupport.h"

namespace {

using AppTest::AppWindowTest;
using AppTest::ReadClientPixels;
using AppTest::SetClientSize;
using TestSupport::Rgb;

struct FitCase {
  std::int32_t width, height, clientWidth, clientHeight, expectedWidth, expectedHeight;
};

TEST(PreviewFit, NaturalSizeWhenItFitsElseReducedKeepingTheAspectRatio) {
  const std::array<FitCase, 11> cases{{
      {400, 300, 934, 587, 400, 300},
      {2000, 1000, 934, 587, 795, 398},  // 1000 * 795 / 2000 = 397.5 rounds up
      {1000, 2000, 934, 587, 291, 581},  // 1000 * 581 / 2000 = 290.5 rounds up
      {795, 581, 934, 587, 795, 581},    // exactly the space: natural size
      {796, 581, 934, 587, 795, 580},    // one pixel too wide: 581 * 795 / 796 = 580.27
      {795, 582, 934, 587, 794, 581},    // one pixel too high: 795 * 581 / 582 = 793.6
      {1590, 1162, 934, 587, 795, 581},  // same ratio as the space: the height rule applies
      {400, 300, 600, 400, 400, 300},
      {2000, 1000, 600, 400, 461, 231},  // 1000 * 461 / 2000 = 230.5
      {1, 3000000, 934, 587, 0, 581},    // a needle rounds to nothing wide
      {400, 300, 0, 0, -8, -6},          // minimised: negative, so nothing is drawn
  }};
  for (const FitCase& c : cases) {
    std::int32_t width = -1, height = -1;
    FitPreview(c.width, c.height, c.clientWidth, c.clientHeight, width, height);
    EXPECT_EQ(width, c.expectedWidth)
        << c.width << "x" << c.height << " in " << c.clientWidth << "x" << c.clientHeight;
    EXPECT_EQ(height, c.expectedHeight)
        << c.width << "x" << c.height << " in " << c.clientWidth << "x" << c.clientHeight;
  }
}

TEST(PreviewFit, EmptyImagesShowNothingInsteadOfDividingByZero) {
  const std::array<std::pair<std::int32_t, std::int32_t>, 4> sizes{
      {{0, 0}, {0, 5000}, {5000, 0}, {0, 10}}};
  for (const auto& [w, h] : sizes) {
    std::int32_t width = -1, height = -1;
    FitPreview(w, h, 934, 587, width, height);
    EXPECT_EQ(width, 0) << w << "x" << h;
    EXPECT_EQ(height, 0) << w << "x" << h;
  }
}

class PreviewTest : public AppWindowTest {
 protected:
  void SetUp() override {
    AppWindowTest::SetUp();
    SetClientSize(934, 587);
  }
  // Puts an image in SourceImage and asks for the fit as a load does.
  void Show(std::int32_t width, std::int32_t height,
            const std::function<Rgb(std::int32_t, std::int32_t)>& colour) {
    TestSupport::MakeImage(SourceImage, width, height, colour);
    ImageLoaded = true;
    ShowSource = true;
    RefitAndRepaintPreview();
    AppTest::PumpMessages();
  }
  // Counts picture-coloured pixels outside the rectangle where the picture must be.
  static int PixelsOutside(const AppTest::ClientPixels& screen, int width, int height,
                           std::uint32_t colour) {
    int count = 0;
    for (int y = 0; y < screen.height; ++y)
      for (int x = PreviewLeft; x < screen.width; ++x) {
        const bool inside = x < PreviewLeft + width && y >= PreviewTop && y < PreviewTop + height;
        if (!inside && screen.At(x, y) == colour) ++count;
      }
    return count;
  }
};

TEST_F(PreviewTest, ImageThatFitsIsDrawnPixelForPixelAt138By5) {
  auto colour = [](std::int32_t x, std::int32_t y) {
    return Rgb{std::uint8_t(x * 255 / 399), std::uint8_t(y * 255 / 299),
               std::uint8_t((x / 8 + y / 8) % 2 ? 200 : 40)};
  };
  Show(400, 300, colour);
  EXPECT_EQ(PreviewWidth, 400);
  EXPECT_EQ(PreviewHeight, 300);
  const AppTest::ClientPixels screen = ReadClientPixels();
  int wrong = 0;
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x)
      if (screen.At(PreviewLeft + x, PreviewTop + y) != AppTest::Rgb(colour(x, y))) ++wrong;
  EXPECT_EQ(wrong, 0) << "pixels that differ from the image";
  const std::uint32_t background = AppTest::BackgroundRgb();
  EXPECT_EQ(screen.At(PreviewLeft + 400, PreviewTop + 10), background);
  EXPECT_EQ(screen.At(PreviewLeft + 10, PreviewTop + 300), background);
  EXPECT_EQ(screen.At(PreviewLeft + 10, PreviewTop - 1), background);
}

TEST_F(PreviewTest, LargeImagesAreReducedToTheSpaceAndNothingElseIsCovered) {
  const Rgb red{220, 20, 30}, blue{10, 40, 200};
  struct Case {
    std::int32_t width, height, expectedWidth, expectedHeight;
  };
  for (const Case c : {Case{2000, 1000, 795, 398}, Case{1000, 2000, 291, 581}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // Left half red, right half blue: the reduced picture keeps that split.
    Show(c.width, c.height,
         [&](std::int32_t x, std::int32_t) { return x < c.width / 2 ? red : blue; });
    EXPECT_EQ(PreviewWidth, c.expectedWidth);
    EXPECT_EQ(PreviewHeight, c.expectedHeight);
    const AppTest::ClientPixels screen = ReadClientPixels();
    EXPECT_EQ(screen.At(PreviewLeft + 2, PreviewTop + 2), AppTest::Rgb(red));
    EXPECT_EQ(screen.At(PreviewLeft + c.expectedWidth - 3, PreviewTop + c.expectedHeight - 3),
              AppTest::Rgb(blue));
    EXPECT_EQ(PixelsOutside(screen, c.expectedWidth, c.expectedHeight, AppTest::Rgb(blue)), 0);
    EXPECT_EQ(screen.At(PreviewLeft + c.expectedWidth, PreviewTop + 2), AppTest::BackgroundRgb());
    if (c.expectedHeight < 581) {
      EXPECT_EQ(screen.At(PreviewLeft + 2, PreviewTop + c.expectedHeight),
                AppTest::BackgroundRgb());
    }
  }
}

TEST_F(PreviewTest, ASmallerPictureLeavesNoStalePixels) {
  const Rgb green{20, 180, 40}, violet{120, 30, 160};
  Show(2000, 1000, [&](std::int32_t, std::int32_t) { return green; });
  ASSERT_EQ(ReadClientPixels().At(PreviewLeft + 700, PreviewTop + 300), AppTest::Rgb(green));
  Show(100, 50, [&](std::int32_t, std::int32_t) { return violet; });
  const AppTest::ClientPixels screen = ReadClientPixels();
  EXPECT_EQ(PixelsOutside(screen, 0, 0, AppTest::Rgb(green)), 0)
      << "stale pixels of the big picture";
  EXPECT_EQ(screen.At(PreviewLeft + 99, PreviewTop + 49), AppTest::Rgb(violet));
  EXPECT_EQ(PixelsOutside(screen, 100, 50, AppTest::Rgb(violet)), 0);
}

TEST_F(PreviewTest, ResizingTheWindowFitsThePictureAgain) {
  const Rgb orange{240, 140, 20};
  Show(2000, 1000, [&](std::int32_t, std::int32_t) { return orange; });
  EXPECT_EQ(PreviewWidth, 795);
  SetClientSize(600, 400);
  EXPECT_EQ(PreviewWidth, 461);
  EXPECT_EQ(PreviewHeight, 231);
  const AppTest::ClientPixels screen = ReadClientPixels();
  EXPECT_EQ(PixelsOutside(screen, 461, 231, AppTest::Rgb(orange)), 0);
  EXPECT_EQ(screen.At(PreviewLeft + 460, PreviewTop + 230), AppTest::Rgb(orange));
  SetClientSize(934, 587);
  EXPECT_EQ(PreviewWidth, 795);
  EXPECT_EQ(PreviewHeight, 398);
}

TEST_F(PreviewTest, ImageOfExactlyTheSpaceIsShownAtNaturalSize) {
  Show(795, 581, [](std::int32_t x, std::int32_t y) {
    return Rgb{std::uint8_t(x), std::uint8_t(y), 7};
  });
  EXPECT_EQ(PreviewWidth, 795);
  EXPECT_EQ(PreviewHeight, 581);
  const AppTest::ClientPixels screen = ReadClientPixels();
  EXPECT_EQ(screen.At(PreviewLeft + 794, PreviewTop + 580),
            AppTest::Rgb(Rgb{794 % 256, 580 % 256, 7}));
  EXPECT_EQ(screen.At(PreviewLeft + 795, PreviewTop + 580), AppTest::BackgroundRgb());
}

TEST_F(PreviewTest, EmptyImageDrawsNothingAndDoesNotCrash) {
  Show(50, 40, [](std::int32_t, std::int32_t) { return Rgb{1, 2, 3}; });
  SourceImage.SetSize(0, 0);
  RefitAndRepaintPreview();
  EXPECT_EQ(PreviewWidth, 0);
  EXPECT_EQ(PreviewHeight, 0);
  SourceImage.SetSize(0, 30);  // a zero-width image with rows
  RefitAndRepaintPreview();
  EXPECT_EQ(PreviewWidth, 0);
  EXPECT_EQ(PreviewHeight, 0);
  const AppTest::ClientPixels screen = ReadClientPixels();
  EXPECT_EQ(PixelsOutside(screen, 0, 0, AppTest::Rgb(Rgb{1, 2, 3})), 0);
}

// An image of another layout is drawn as its 8-bit RGB picture: a 16-bit grey one as v / 257,
// one with alpha over 8 x 8 squares of white and light grey that start at the picture's
// corner, also after the window's size changes.
TEST_F(PreviewTest, OtherLayoutsAreDrawnAsEightBitRgbAndTransparencyOverACheckerboard) {
  SourceImage.SetLayout(TarnUtils::LayoutG16);
  SourceImage.SetSize(40, 30);
  for (std::int32_t y = 0; y < 30; ++y)
    for (std::int32_t x = 0; x < 40; ++x) {
      const std::uint16_t v = std::uint16_t(x < 20 ? 33025 : 128);  // 128.502 and 0.498
      std::memcpy(SourceImage.ScanLine(y) + 2 * std::size_t(x), &v, 2);
    }
  ImageLoaded = true;
  ShowSource = true;
  RefitAndRepaintPreview();
  AppTest::PumpMessages();
  AppTest::ClientPixels screen = ReadClientPixels();
  EXPECT_EQ(screen.At(PreviewLeft + 5, PreviewTop + 5), 0x818181u);
  EXPECT_EQ(screen.At(PreviewLeft + 30, PreviewTop + 5), 0x000000u);

  // Left half transparent, right half opaque red, one column half covered.
  SourceImage.SetLayout(TarnUtils::LayoutRGBA8);
  SourceImage.SetSize(40, 30);
  for (std::int32_t y = 0; y < 30; ++y)
    for (std::int32_t x = 0; x < 40; ++x) {
      std::uint8_t* pixel = SourceImage.ScanLine(y) + 4 * std::size_t(x);
      const std::uint8_t alpha = x < 20 ? 0 : x == 20 ? 128 : 255;
      pixel[0] = 0, pixel[1] = 0, pixel[2] = 200, pixel[3] = alpha;
    }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round == 0) {
      RefitAndRepaintPreview();
    } else {
      SetClientSize(700, 500);
      SetClientSize(934, 587);
    }
    AppTest::PumpMessages();
    screen = ReadClientPixels();
    int wrong = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 20; ++x) {
        const std::uint32_t expected = (x / 8 + y / 8) % 2 ? 0xCCCCCCu : 0xFFFFFFu;
        if (screen.At(PreviewLeft + x, PreviewTop + y) != expected) ++wrong;
      }
    EXPECT_EQ(wrong, 0) << "pixels of the transparent half off the checkerboard";
    // 200 * 128 + 127 * 255 over white: (25600 + 32385) / 255 = 227.4; over 0xCC at row 8.
    EXPECT_EQ(screen.At(PreviewLeft + 20, PreviewTop + 2), 0xE37F7Fu);
    EXPECT_EQ(screen.At(PreviewLeft + 20, PreviewTop + 10), 0xCA6666u);
    EXPECT_EQ(screen.At(PreviewLeft + 30, PreviewTop + 20), 0xC80000u);
    EXPECT_EQ(screen.At(PreviewLeft + 40, PreviewTop + 20), AppTest::BackgroundRgb());
  }
}

// The client point (x, y) of the preview on the screen, packed as mouse messages carry it.
LPARAM ScreenPoint(int x, int y) {
  POINT point{PreviewLeft + x, PreviewTop + y};
  ClientToScreen(MainWindow, &point);
  return MAKELPARAM(point.x, point.y);
}

LPARAM ClientPoint(int x, int y) {
  return MAKELPARAM(PreviewLeft + x, PreviewTop + y);
}

// A key as the loop receives it, with Ctrl held down or not.
void Key(HWND window, UINT message, WPARAM code, bool control) {
  BYTE state[256] = {};
  GetKeyboardState(state);
  state[VK_CONTROL] = control ? 0x80 : 0;
  SetKeyboardState(state);
  MSG m{window, message, code, 1, 0, {0, 0}};
  HandleLoopMessage(m);
  state[VK_CONTROL] = 0;
  SetKeyboardState(state);
  AppTest::PumpMessages();
}

// Ctrl+1, + and -, Ctrl+wheel about the cursor, dragging and Ctrl+0: the picture enlarged
// with sharp squares, the image point under the cursor kept, and the status line naming the
// pixel under the cursor.
TEST_F(PreviewTest, ZoomKeysWheelAndDragMapDevicePointsToTheImage) {
  Show(400, 300, [](std::int32_t x, std::int32_t y) {
    return Rgb{std::uint8_t(x % 256), std::uint8_t(y % 256), 7};
  });
  ASSERT_TRUE(CurrentView().Fitted());
  EXPECT_EQ(SendMessageA(MainWindow, WM_NCHITTEST, 0, ScreenPoint(50, 50)), HTCAPTION);
  SendMessageA(MainWindow, WM_NCMOUSEMOVE, HTCAPTION, ScreenPoint(10, 20));
  EXPECT_EQ(AppTest::WindowText(PixelLabel), "X = 10, Y = 20\nR = 10, G = 20, B = 7");

  SetFocus(OpenButton);
  Key(OpenButton, WM_KEYDOWN, '1', true);
  EXPECT_EQ(CurrentView().Factor, 1);
  Key(OpenButton, WM_CHAR, '+', false);
  ASSERT_EQ(CurrentView().Factor, 2);
  // 800 x 600 in a space of 795 x 581, about the middle as far as the space allows.
  EXPECT_EQ(CurrentView().OffsetX, -5);
  EXPECT_EQ(CurrentView().OffsetY, -19);
  EXPECT_EQ(PreviewWidth, 795);
  EXPECT_EQ(PreviewHeight, 581);
  AppTest::ClientPixels screen = ReadClientPixels();
  // Device x 1 and 2 show image column 3, device 3 and 4 column 4: sharp squares.
  EXPECT_EQ(screen.At(PreviewLeft + 1, PreviewTop), AppTest::Rgb(Rgb{3, 9, 7}));
  EXPECT_EQ(screen.At(PreviewLeft + 2, PreviewTop + 1), AppTest::Rgb(Rgb{3, 10, 7}));
  EXPECT_EQ(screen.At(PreviewLeft + 3, PreviewTop + 1), AppTest::Rgb(Rgb{4, 10, 7}));
  EXPECT_EQ(screen.At(PreviewLeft + 794, PreviewTop + 580), AppTest::Rgb(Rgb{143, 43, 7}));

  // Ctrl+wheel at (100, 100): image pixel (52, 59) stays under the cursor at 300 %.
  SendMessageA(MainWindow, WM_MOUSEWHEEL, MAKEWPARAM(MK_CONTROL, WHEEL_DELTA),
               ScreenPoint(100, 100));
  AppTest::PumpMessages();
  EXPECT_EQ(CurrentView().Factor, 3);
  EXPECT_EQ(AppTest::WindowText(PixelLabel), "X = 52, Y = 59\nR = 52, G = 59, B = 7");
  SendMessageA(MainWindow, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), ScreenPoint(100, 100));
  EXPECT_EQ(CurrentView().Factor, 3) << "the wheel without Ctrl does not zoom";

  // Dragging moves the picture, not the window.
  EXPECT_EQ(SendMessageA(MainWindow, WM_NCHITTEST, 0, ScreenPoint(50, 50)), HTCLIENT);
  const std::int64_t x0 = CurrentView().OffsetX, y0 = CurrentView().OffsetY;
  SendMessageA(MainWindow, WM_LBUTTONDOWN, MK_LBUTTON, ClientPoint(100, 100));
  SendMessageA(MainWindow, WM_MOUSEMOVE, MK_LBUTTON, ClientPoint(60, 80));
  SendMessageA(MainWindow, WM_LBUTTONUP, 0, ClientPoint(60, 80));
  SendMessageA(MainWindow, WM_MOUSEMOVE, 0, ClientPoint(10, 10));
  EXPECT_EQ(CurrentView().OffsetX, x0 - 40);
  EXPECT_EQ(CurrentView().OffsetY, y0 - 20);
  std::int32_t imageX = 0, imageY = 0;
  PreviewSizes sizes{400, 300, 400, 300, 795, 581};
  ASSERT_TRUE(ImagePointAt(CurrentView(), sizes, 10, 10, imageX, imageY));
  EXPECT_EQ(AppTest::WindowText(PixelLabel),
            "X = " + std::to_string(imageX) + ", Y = " + std::to_string(imageY) +
                "\nR = " + std::to_string(imageX) + ", G = " + std::to_string(imageY) + ", B = 7");
  screen = ReadClientPixels();
  EXPECT_EQ(screen.At(PreviewLeft + 10, PreviewTop + 10),
            AppTest::Rgb(Rgb{std::uint8_t(imageX), std::uint8_t(imageY), 7}));

  // In a field, - is text; elsewhere it steps down.
  Key(AngleEdit, WM_CHAR, '-', false);
  EXPECT_EQ(CurrentView().Factor, 3);
  EXPECT_EQ(AppTest::WindowText(AngleEdit), "-0");
  Key(OpenButton, WM_CHAR, '-', false);
  EXPECT_EQ(CurrentView().Factor, 2);
  Key(OpenButton, WM_KEYDOWN, '0', true);
  EXPECT_TRUE(CurrentView().Fitted());
  EXPECT_EQ(PreviewWidth, 400);
  EXPECT_EQ(PreviewHeight, 300);
  EXPECT_EQ(ReadClientPixels().At(PreviewLeft + 400, PreviewTop + 10), AppTest::BackgroundRgb());
}

TEST_F(PreviewTest, ShowsTheResultWhenTheSourceIsNotSelected) {
  Show(300, 200, [](std::int32_t, std::int32_t) { return Rgb{9, 9, 9}; });
  const Rgb teal{10, 150, 150};
  TestSupport::MakeImage(WorkImageB, 120, 90, [&](std::int32_t, std::int32_t) { return teal; });
  ResultImage = &WorkImageB;
  ShowSource = false;
  RefitAndRepaintPreview();
  EXPECT_EQ(PreviewWidth, 120);
  EXPECT_EQ(PreviewHeight, 90);
  const AppTest::ClientPixels screen = ReadClientPixels();
  EXPECT_EQ(screen.At(PreviewLeft + 60, PreviewTop + 45), AppTest::Rgb(teal));
  EXPECT_EQ(screen.At(PreviewLeft + 200, PreviewTop + 45), AppTest::BackgroundRgb());
}

}  // namespace

namespace {

// A key's down, character and up messages to the control that has the focus.
void Press(UINT message, WPARAM code) {
  MSG m{GetFocus(), message, code, 1, 0, {0, 0}};
  HandleLoopMessage(m);
  AppTest::PumpMessages();
}

}  // namespace

// Space held shows the loaded image in place of the result at the same zoom and place;
// released, the result is back. In a field or on the Transparent box Space keeps its usual
// meaning; over the preview it compares whatever button has the focus.
TEST_F(PreviewTest, SpaceHeldShowsTheLoadedImageAtTheSameZoomAndPlace) {
  Show(400, 300, [](std::int32_t x, std::int32_t y) {
    return Rgb{std::uint8_t(x % 256), std::uint8_t(y % 256), 7};
  });
  TestSupport::MakeImage(WorkImageB, 400, 300, [](std::int32_t x, std::int32_t y) {
    return Rgb{std::uint8_t(x % 256), std::uint8_t(y % 256), 200};
  });
  ResultImage = &WorkImageB;
  ShowSource = false;
  RefitAndRepaintPreview();
  AppTest::PumpMessages();
  SetFocus(MainWindow);
  Key(MainWindow, WM_KEYDOWN, '1', true);
  Key(MainWindow, WM_CHAR, '+', false);
  ASSERT_EQ(CurrentView().Factor, 2);
  const std::int64_t offsetX = CurrentView().OffsetX, offsetY = CurrentView().OffsetY;
  auto shown = [] { return ReadClientPixels().At(PreviewLeft + 1, PreviewTop); };
  EXPECT_EQ(shown(), AppTest::Rgb(Rgb{3, 9, 200}));

  Press(WM_KEYDOWN, VK_SPACE);
  EXPECT_TRUE(ShowingSourceHeld());
  EXPECT_EQ(shown(), AppTest::Rgb(Rgb{3, 9, 7})) << "the loaded image, same square";
  // The key repeats and types its character; neither changes anything.
  Press(WM_KEYDOWN, VK_SPACE);
  Press(WM_CHAR, ' ');
  EXPECT_EQ(CurrentView().Factor, 2);
  EXPECT_EQ(CurrentView().OffsetX, offsetX);
  EXPECT_EQ(CurrentView().OffsetY, offsetY);
  EXPECT_EQ(shown(), AppTest::Rgb(Rgb{3, 9, 7}));
  Press(WM_KEYUP, VK_SPACE);
  EXPECT_FALSE(ShowingSourceHeld());
  EXPECT_EQ(shown(), AppTest::Rgb(Rgb{3, 9, 200}));
  EXPECT_EQ(CurrentView().OffsetX, offsetX);
  EXPECT_EQ(CurrentView().OffsetY, offsetY);

  // Losing the activation lets go, as the key's release goes to another window.
  Press(WM_KEYDOWN, VK_SPACE);
  ASSERT_TRUE(ShowingSourceHeld());
  SendMessageA(MainWindow, WM_ACTIVATE, WA_INACTIVE, 0);
  EXPECT_FALSE(ShowingSourceHeld());
  EXPECT_EQ(shown(), AppTest::Rgb(Rgb{3, 9, 200}));

  // The cursor over the panel: in a field Space is text, on the box it ticks.
  POINT panel{20, 400};
  ClientToScreen(MainWindow, &panel);
  SetCursorPos(panel.x, panel.y);
  SetFocus(AngleEdit);
  Press(WM_KEYDOWN, VK_SPACE);
  EXPECT_FALSE(ShowingSourceHeld());
  Press(WM_CHAR, ' ');
  Press(WM_KEYUP, VK_SPACE);
  EXPECT_NE(AppTest::WindowText(AngleEdit).find(' '), std::string::npos) << "Space is text";
  SetFocus(TransparentBox);
  const LRESULT ticked = SendMessageA(TransparentBox, BM_GETCHECK, 0, 0);
  Press(WM_KEYDOWN, VK_SPACE);
  EXPECT_FALSE(ShowingSourceHeld());
  Press(WM_KEYUP, VK_SPACE);
  EXPECT_NE(SendMessageA(TransparentBox, BM_GETCHECK, 0, 0), ticked);
  EXPECT_EQ(shown(), AppTest::Rgb(Rgb{3, 9, 200}));

  // Over the preview, with a radio button focused: Space compares rather than choosing it.
  POINT over{PreviewLeft + 100, PreviewTop + 100};
  ClientToScreen(MainWindow, &over);
  SetCursorPos(over.x, over.y);
  POINT cursor{};
  GetCursorPos(&cursor);
  ASSERT_EQ(cursor.x, over.x);
  ASSERT_EQ(cursor.y, over.y);
  SendMessageA(ClockwiseButton, BM_SETCHECK, BST_CHECKED, 0);
  SendMessageA(CounterClockwiseButton, BM_SETCHECK, BST_UNCHECKED, 0);
  SetFocus(CounterClockwiseButton);
  Press(WM_KEYDOWN, VK_SPACE);
  EXPECT_TRUE(ShowingSourceHeld());
  EXPECT_EQ(shown(), AppTest::Rgb(Rgb{3, 9, 7}));
  Press(WM_KEYUP, VK_SPACE);
  EXPECT_FALSE(ShowingSourceHeld());
  EXPECT_EQ(SendMessageA(CounterClockwiseButton, BM_GETCHECK, 0, 0), BST_UNCHECKED);

  // Without a result there is no before to show, and nothing is held.
  ShowSource = true;
  RefitAndRepaintPreview();
  SetFocus(MainWindow);
  Press(WM_KEYDOWN, VK_SPACE);
  EXPECT_FALSE(ShowingSourceHeld());
  Press(WM_KEYUP, VK_SPACE);
}
