// The picture window Form2 on the offscreen platform, with pictures made by libjpeg.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <fstream>
#include <functional>
#include <new>
#include <stdexcept>
#include <vector>

#include "tests/support/failure_of.h"
#include "browser/Unit2.h"
#include "failure/failure.h"
#include "tests/browser/test_form1_support.h"
#include "tests/browser/test_jpeg_writer.h"

#include <jerror.h>
#include "tests/support/test_env.h"

namespace cheyuan {
namespace {

using testing::MakeJpeg;
using testing::Near;
using testing::QuadrantColour;

using cheyuan::testing::FailureOf;

class Form2Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterPictureFormats(); }
    // The ofstream is a temporary, so it is flushed and closed at the end of this statement,
    // before the path is returned and read.
    QString Write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_.file(name), std::ios::binary) << bytes;
        return QString::fromStdString(dir_.file(name));
    }
    testing::TempDir dir_;
};

TEST_F(Form2Test, Layout) {
    TForm2 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.windowTitle(), "Form2");
    // The frame must measure 340 by 341 and be centred on the screen to within one pixel on each
    // axis.
    EXPECT_EQ(form.frameGeometry().size(), QSize(340, 341));
    EXPECT_TRUE(Near(form.frameGeometry().center().x(), form.screen()->geometry().center().x(), 1));
    EXPECT_TRUE(Near(form.frameGeometry().center().y(), form.screen()->geometry().center().y(), 1));
    EXPECT_EQ(form.font().family(), "MS Sans Serif");
    EXPECT_EQ(form.font().pixelSize(), 11);
    EXPECT_EQ(form.Button1->text(), "关闭");
    EXPECT_EQ(form.Image1->parentWidget(), form.Panel1);

    // The controls keep their places when the window is resized.
    for (QSize size : {QSize(340, 341), QSize(600, 500), QSize(200, 150)}) {
        form.resize(size);
        QCoreApplication::processEvents();
        struct Row {
            const char* name;
            QWidget* widget;
            QRect want;
        };
        for (const Row& r : {Row{"Panel1", form.Panel1, {21, 19, 281, 209}},
                             Row{"Image1", form.Image1, {2, 2, 277, 205}},
                             Row{"Button1", form.Button1, {120, 248, 81, 25}}}) {
            EXPECT_EQ(r.widget->geometry(), r.want) << r.name << " at window size " << size.width() << "x"
                                                    << size.height();
        }
    }
}

TEST_F(Form2Test, PanelShowsBothBevels) {
    TForm2 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Panel1 is 281 by 209, so rows 0 and 208 and columns 0 and 280 are its outer edges, and rows
    // 1 and 207 belong to the inner bevel.
    const QImage panel = form.Panel1->grab().toImage();
    const QRgb dark = form.Panel1->palette().color(QPalette::Dark).rgb();
    const QRgb light = form.Panel1->palette().color(QPalette::Light).rgb();
    // Outer bevel lowered (dark top-left, light bottom-right), inner bevel raised.
    EXPECT_EQ(panel.pixel(100, 0), dark);
    EXPECT_EQ(panel.pixel(100, 208), light);
    EXPECT_EQ(panel.pixel(100, 1), light);
    EXPECT_EQ(panel.pixel(100, 207), dark);
    EXPECT_EQ(panel.pixel(0, 100), dark);
    EXPECT_EQ(panel.pixel(280, 100), light);
}

TEST_F(Form2Test, PicturesAreStretchedOverTheWholeView) {
    struct Row {
        const char* name;
        std::string file;
        int width, height;
    };
    // The extensions are written in different letter cases, and every row is expected to load.
    const Row rows[] = {
        {"small_wide", "small.jpg", 64, 32},
        {"large_photo", "large.JPEG", 3000, 2000},
        {"tall", "tall.Jpg", 32, 96},
    };
    for (const Row& r : rows) {
        TForm2 form;
        form.Image1->Clear();
        form.Image1->LoadFromFile(Write(r.file, MakeJpeg(r.width, r.height)));
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form)) << r.name;
        const QImage shown = form.Image1->grab().toImage();
        // The grab has Image1's own size of 277 by 205, the same size the expected colours are
        // worked out for.
        ASSERT_EQ(shown.size(), QSize(277, 205)) << r.name;
        // Each corner shows its quadrant's colour: the picture fills the view on both axes.
        for (auto [x, y] : {std::pair{1, 1}, {275, 1}, {1, 203}, {275, 203}, {130, 95}, {146, 110}}) {
            const QColor got = shown.pixelColor(x, y);
            const auto want = QuadrantColour(x, y, 277, 205);
            EXPECT_TRUE(Near(got.red(), want.r) && Near(got.green(), want.g) && Near(got.blue(), want.b))
                << r.name << ": pixel " << x << "," << y << " is " << got.name().toStdString() << ", expected "
                << QColor(want.r, want.g, want.b).name().toStdString();
        }
    }
}

TEST_F(Form2Test, LoadingFailures) {
    const QString notJpeg = Write("text.jpg", "hello, no picture");
    // The first file has a .jpg name but text inside it. The second has a PNG signature under a
    // .png name, an extension no registered format handles.
    const QString png = Write("pic.png", "\x89PNG\r\n\x1a\n");
    struct Row {
        const char* name;
        QString path;
        std::string want;
    };
    const Row rows[] = {
        {"not_a_jpeg", notJpeg, "JPEG error #53"},
        {"unknown_extension", png, "Unknown picture file extension (.png)"},
        {"missing_file", "/nonexistent-folder/000001.jpg",
         "Cannot open file \"/nonexistent-folder/000001.jpg\". No such file or directory"},
    };
    for (const Row& r : rows) {
        TForm2 form;
        EXPECT_EQ(FailureOf([&] { form.Image1->LoadFromFile(r.path); }), r.want) << r.name;
        EXPECT_FALSE(form.Image1->hasPicture()) << r.name;
        // The same message comes from ShowPictureFile, and a failed load leaves the view with no
        // picture.
        EXPECT_EQ(FailureOf([&] { TForm2::ShowPictureFile(r.path); }), r.want) << r.name;
    }
    EXPECT_EQ(PictureFormatDescription("JPG"), "JPEG Image File");
    EXPECT_EQ(PictureFormatDescription("jpeg"), "JPEG Image File");
    // An unknown extension gives an empty description.
    EXPECT_EQ(PictureFormatDescription("png"), "");
}

TEST_F(Form2Test, EmptyPictureFailsAtFirstDrawingAndTheWindowStays) {
    TForm2 form;
    const QString empty = Write("empty.jpg", "");
    ASSERT_NO_THROW(form.Image1->LoadFromFile(empty));
    // An empty file loads without error and counts as a picture, so its failure can only come when
    // it is first drawn.
    ASSERT_TRUE(form.Image1->hasPicture());

    // The failure display is modal: read and close it from the event loop.
    testing::BoxCatcher catcher;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !catcher.boxes().empty(); }, 5000));
    // Painting again and then waiting 50 ms must still leave only one box caught.
    form.Image1->repaint();  // drawn again: not reported again
    QTest::qWait(50);

    ASSERT_EQ(catcher.boxes().size(), 1u);
    const QString shownText = catcher.boxes()[0].text;
    EXPECT_TRUE(shownText.startsWith("JPEG error #42")) << shownText.toStdString();
    EXPECT_TRUE(form.isVisible());
    // The view stays blank: every pixel is the background colour.
    const QImage shown = form.Image1->grab().toImage();
    const QRgb background = shown.pixel(0, 0);
    bool blank = true;
    // Every seventh pixel is sampled on each axis, and the sampling stops at the first pixel that
    // differs from the corner's colour.
    for (int y = 0; y < shown.height() && blank; y += 7)
        for (int x = 0; x < shown.width() && blank; x += 7) blank = shown.pixel(x, y) == background;
    EXPECT_TRUE(blank);
}

// A picture whose decoding throws what it is given: the view's paint handler must catch
// everything, not only the system's own failures.
class ThrowingPicture : public LoadedPicture {
public:
    explicit ThrowingPicture(std::function<void()> raise) : raise_(std::move(raise)) {}
    QImage decode(QSize) const override {
        // When raise_ throws, as each use here does, the empty image below is never returned.
        raise_();
        return {};
    }

private:
    std::function<void()> raise_;
};

TEST_F(Form2Test, EveryExceptionWhileDrawingIsShownAndTheProgramGoesOn) {
    // Each of the three extensions gets a loader whose picture throws when it is decoded:
    // std::bad_alloc, a std::runtime_error, or an int.
    RegisterPictureFormat("badalloc", "test", [](const QString&) {
        return std::make_unique<ThrowingPicture>([] { throw std::bad_alloc(); });
    });
    RegisterPictureFormat("stdexception", "test", [](const QString&) {
        return std::make_unique<ThrowingPicture>([] { throw std::runtime_error("no room for the rows"); });
    });
    RegisterPictureFormat("oddthrow", "test", [](const QString&) {
        return std::make_unique<ThrowingPicture>([] { throw 42; });
    });
    struct Row {
        const char* name;
        std::string file, bytes;
        QString expected;
    };
    const std::vector<Row> rows = {
        {"a progressive JPEG bomb (10000x10000 CMYK in a few hundred bytes)", "bomb.jpg",
         testing::WithClaimedSize(MakeJpeg(16, 16, testing::JpegKind::AdobeCmyk, {}, true), 10000, 10000),
         // refused at libjpeg's memory cap
         QStringLiteral("JPEG image too large (10000x10000)")},
        {"std::bad_alloc", "p.badalloc", "x", QStringLiteral("Out of memory")},
        {"another std::exception", "p.stdexception", "x", QStringLiteral("no room for the rows")},
        {"not an exception class", "p.oddthrow", "x", QStringLiteral("Unknown failure")},
    };
    for (const Row& row : rows) {
        TForm2 form;
        // Loading succeeds, and the failure only appears once the picture is painted.
        ASSERT_NO_THROW(form.Image1->LoadFromFile(Write(row.file, row.bytes))) << row.name;
        testing::BoxCatcher catcher;
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form)) << row.name;
        EXPECT_TRUE(QTest::qWaitFor([&] { return !catcher.boxes().empty(); }, 10000)) << row.name;
        ASSERT_EQ(catcher.boxes().size(), 1u) << row.name;
        const QString shownText = catcher.boxes()[0].text;
        EXPECT_TRUE(shownText.startsWith(row.expected)) << row.name << ": " << shownText.toStdString();
        EXPECT_TRUE(form.isVisible()) << row.name;
    }
}

TEST_F(Form2Test, ButtonAndCloseBoxEndTheModalShowing) {
    const QString picture = Write("p.jpg", MakeJpeg(16, 16));
    struct Row {
        const char* name;
        std::function<void(TForm2&)> close;
    };
    const Row rows[] = {
        {"button", [](TForm2& f) { QTest::mouseClick(f.Button1, Qt::LeftButton); }},
        {"close_box",
         [](TForm2& f) {
             // What the window manager sends when the close box is clicked.
             QCloseEvent event;
             // The close event is sent to the QWindow, the way the window manager delivers a click
             // on the close box.
             QCoreApplication::sendEvent(f.windowHandle(), &event);
         }},
    };
    for (const Row& r : rows) {
        TForm2 form;
        form.Image1->LoadFromFile(picture);
        bool escapeKeptItOpen = false;
        // A zero-delay timer runs once ShowModal's event loop has started. Escape is pressed first
        // and must leave the window open, then the row's own way of closing it runs.
        QTimer::singleShot(0, &form, [&] {
            QTest::keyClick(&form, Qt::Key_Escape);
            escapeKeptItOpen = form.isVisible();
            r.close(form);
        });
        form.ShowModal();  // returns only once the window has been closed
        EXPECT_FALSE(form.isVisible()) << r.name;
        EXPECT_TRUE(escapeKeptItOpen) << r.name;
    }
}

}  // namespace
}  // namespace cheyuan

int main(int argc, char** argv) {
    // Listing the tests happens without the test's environment: no display needed either way.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
