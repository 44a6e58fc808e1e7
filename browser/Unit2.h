#pragma once
// The picture window Form2: a bevelled panel with the picture view Image1, stretched to
// fill it, and the close button Button1. Shown modally for one drug picture at a time.
#include <QDialog>
#include <QFrame>
#include <QImage>
#include <QString>
#include <functional>
#include <memory>

class QPushButton;

namespace cheyuan {

// Teaches the picture loader that "jpeg" and "jpg" (any case) are JPEG pictures,
// "JPEG Image File". Done once at program start, before any window exists.
void RegisterPictureFormats();
class LoadedPicture;
using PictureFactory = std::function<std::unique_ptr<LoadedPicture>(const QString& path)>;
// Teaches the loader one more extension (without the dot, any case); load reads a file's
// header and raises Failure.
void RegisterPictureFormat(const QString& extension, const QString& description, PictureFactory load);
// The description of a registered extension (without the dot, any case); empty if none.
QString PictureFormatDescription(const QString& extension);

// A picture as loaded from a file: its header is known, its pixels come on demand.
class LoadedPicture {
public:
    virtual ~LoadedPicture() = default;
    // Decodes for showing at about `size`; raises Failure (or anything else: the view
    // reports every exception).
    virtual QImage decode(QSize size) const = 0;
};

// Panel with a lowered outer and a raised inner one-pixel bevel.
class TPanel : public QFrame {
public:
    explicit TPanel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The picture view: holds the picture of one file, decodes it when first drawn and
// stretches it over its whole area without keeping proportions.
class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr);
    ~TImage() override;

    // Empties the view.
    void Clear();
    // Picks the loader by the file's extension and reads the picture's header. Raises
    // Failure for an unknown extension, a file that cannot be opened, a header that
    // cannot be read. The view is unchanged on failure.
    void LoadFromFile(const QString& path);

    const QString& fileName() const { return fileName_; }
    bool hasPicture() const { return picture_ != nullptr; }

signals:
    // A fatal decoding failure while drawing; sent after the paint event has ended.
    void drawingFailed(const QString& message);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Paint();
    void ReportDrawingFailure(const std::function<QString()>& message) noexcept;

    QString fileName_;
    std::unique_ptr<LoadedPicture> picture_;
    QImage decoded_;
    bool decodeTried_ = false;
};

class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

    TPanel* Panel1;
    TImage* Image1;
    QPushButton* Button1;

    // Shows the window modally; returns when it has been closed.
    int ShowModal();
    // The whole picture command's window part: create, empty, load (raising before
    // anything is shown), show modally, destroy.
    static void ShowPictureFile(const QString& path, QWidget* parent = nullptr);

public slots:
    void Button1Click();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool placed_ = false;
};

}  // namespace cheyuan
