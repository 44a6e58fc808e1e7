#include "browser/Unit2.h"

#include <QFileInfo>
#include <QFont>
#include <QHash>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPainter>
#include <QPushButton>
#include <exception>
#include <mutex>
#include <new>

#include "browser/button_keys.h"
#include "browser/commands/jpeg_decoder.h"
#include "browser/failure_display.h"
#include "browser/window_fonts.h"
#include "browser/window_placement.h"
#include "failure/failure.h"

namespace cheyuan {
namespace {

// ---- Picture formats ------------------------------------------------------------------


struct PictureFormat {
    QString description;
    PictureFactory load;
};

std::mutex& FormatsMutex() {
    static std::mutex m;
    return m;
}
QHash<QString, PictureFormat>& Formats() {
    static QHash<QString, PictureFormat> formats;
    return formats;
}

// The file's bytes are held from loading on, so the picture drawn is the one that was
// loaded even if the file changes afterwards.
class JpegPicture : public LoadedPicture {
public:
    explicit JpegPicture(JpegFile file) : file_(std::move(file)) {}

    QImage decode(QSize size) const override {
        auto pixels = std::make_unique<JpegPixels>(DecodeJpeg(file_.data, size.width(), size.height()));
        JpegPixels* raw = pixels.get();
        // The image shares the decoder's buffer instead of copying it.
        QImage image(raw->rgb.data(), raw->width, raw->height, qsizetype(raw->stride), QImage::Format_RGB888,
                     [](void* p) { delete static_cast<JpegPixels*>(p); }, raw);
        pixels.release();
        return image;
    }

    static std::unique_ptr<LoadedPicture> Load(const QString& path) {
        return std::make_unique<JpegPicture>(LoadJpegFile(path));
    }

private:
    JpegFile file_;
};

const PictureFormat* FindFormat(const QString& extension) {
    std::lock_guard lock(FormatsMutex());
    auto it = Formats().constFind(extension.toLower());
    return it == Formats().constEnd() ? nullptr : &it.value();
}

void UseWindowFont(QWidget* widget) {
    // The window font of the original design, with a face that has Chinese glyphs.
    InstallFontSubstitutes();
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    widget->setFont(font);
}

constexpr QSize kOuterSize(340, 341);

}  // namespace

void RegisterPictureFormat(const QString& extension, const QString& description, PictureFactory load) {
    std::lock_guard lock(FormatsMutex());
    Formats().insert(extension.toLower(), PictureFormat{description, std::move(load)});
}

void RegisterPictureFormats() {
    std::lock_guard lock(FormatsMutex());
    const PictureFormat jpeg{QStringLiteral("JPEG Image File"), &JpegPicture::Load};
    Formats().insert(QStringLiteral("jpeg"), jpeg);
    Formats().insert(QStringLiteral("jpg"), jpeg);
}

QString PictureFormatDescription(const QString& extension) {
    const PictureFormat* format = FindFormat(extension);
    return format ? format->description : QString();
}

// ---- TPanel ---------------------------------------------------------------------------

TPanel::TPanel(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::NoFrame);
    setAutoFillBackground(true);
}

void TPanel::paintEvent(QPaintEvent*) {
    // QFrame draws one bevel only; the panel has two, so both are drawn here.
    QPainter painter(this);
    const QColor light = palette().color(QPalette::Light);
    const QColor dark = palette().color(QPalette::Dark);
    auto bevel = [&painter](QRect r, const QColor& topLeft, const QColor& bottomRight) {
        painter.setPen(topLeft);
        painter.drawLine(r.topLeft(), r.topRight());
        painter.drawLine(r.topLeft(), r.bottomLeft());
        painter.setPen(bottomRight);
        painter.drawLine(r.bottomLeft(), r.bottomRight());
        painter.drawLine(r.topRight(), r.bottomRight());
    };
    bevel(rect(), dark, light);                                // outer, lowered
    bevel(rect().adjusted(1, 1, -1, -1), light, dark);         // inner, raised
}

// ---- TImage ---------------------------------------------------------------------------

TImage::TImage(QWidget* parent) : QWidget(parent) {}
TImage::~TImage() = default;

void TImage::Clear() {
    fileName_.clear();
    picture_.reset();
    decoded_ = QImage();
    decodeTried_ = false;
    update();
}

void TImage::LoadFromFile(const QString& path) {
    const QString extension = QFileInfo(path).suffix();
    const PictureFormat* format = FindFormat(extension);
    if (!format)
        throw Failure(FormatMessage("Unknown picture file extension (.%s)", {extension.toStdString()}));
    std::unique_ptr<LoadedPicture> picture = format->load(path);
    fileName_ = path;
    picture_ = std::move(picture);
    decoded_ = QImage();
    decodeTried_ = false;
    update();
}

void TImage::paintEvent(QPaintEvent*) {
    // No exception may leave a paint handler (it would end the program): whatever goes
    // wrong is reported, and the view stays blank.
    try {
        Paint();
    } catch (const SilentAbort&) {
    } catch (const Failure& failure) {
        ReportDrawingFailure([&] { return QString::fromStdString(failure.message()); });
    } catch (const std::bad_alloc&) {
        ReportDrawingFailure([] { return QStringLiteral("Out of memory"); });
    } catch (const std::exception& e) {
        ReportDrawingFailure([&] { return QString::fromLocal8Bit(e.what()); });
    } catch (...) {
        ReportDrawingFailure([] { return QStringLiteral("Unknown failure"); });
    }
}

void TImage::Paint() {
    if (!picture_) return;
    if (!decodeTried_) {
        // Decoded once, at the first drawing; a failure leaves the view blank for good.
        decodeTried_ = true;
        decoded_ = picture_->decode(size());
    }
    if (decoded_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), decoded_);
}

void TImage::ReportDrawingFailure(const std::function<QString()>& message) noexcept {
    decoded_ = QImage();
    // A message box must not open inside a paint event: report it afterwards. Building
    // the report can fail too when memory is short; then nothing more can be done.
    try {
        QMetaObject::invokeMethod(this, [this, text = message()] { emit drawingFailed(text); },
                                  Qt::QueuedConnection);
    } catch (...) {
    }
}

// ---- TForm2 ---------------------------------------------------------------------------

TForm2::TForm2(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Form2"));
    UseWindowFont(this);
    resize(kOuterSize);

    Panel1 = new TPanel(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(21, 19, 281, 209);

    Image1 = new TImage(Panel1);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(2, 2, kPictureViewWidth, kPictureViewHeight);

    Button1 = new QPushButton(QStringLiteral("关闭"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(120, 248, 81, 25);
    Button1->setAutoDefault(false);

    LetEnterPressButtons(this);
    connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
    connect(Image1, &TImage::drawingFailed, this,
            [](const QString& message) { ShowFailure(Failure(message.toStdString())); });
}

void TForm2::Button1Click() { close(); }

int TForm2::ShowModal() { return exec(); }

void TForm2::ShowPictureFile(const QString& path, QWidget* parent) {
    TForm2 form(parent);
    form.Image1->Clear();
    form.Image1->LoadFromFile(path);
    form.ShowModal();
}

void TForm2::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (placed_) return;
    placed_ = true;
    // The size given is the outer one: the frame comes off once it is known.
    KeepOuterGeometry(this, kOuterSize, QSize(1, 1), CentreOn::WholeScreen);
}

void TForm2::keyPressEvent(QKeyEvent* event) {
    // Only the button and the close box close this window; Escape does not.
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace cheyuan
