#pragma once
// WebBrowser1: the embedded document view. The window starts without a web engine;
// the engine view is made inside this placeholder the first time a document is shown.
#include <QString>
#include <QUrl>
#include <QWidget>

class QMenu;
class QWebEngineView;

namespace cheyuan {

// Whether a request of the document view may load: only the one archive file being
// shown, by its own file URL; nothing else, local or remote.
bool IsDocumentRequestAllowed(const QUrl& request, const QUrl& document);

class TWebBrowser : public QWidget {
    Q_OBJECT
public:
    explicit TWebBrowser(QWidget* parent = nullptr);
    ~TWebBrowser() override;

    // Shows the archive file at path (a plain local path). Raises Failure when no
    // document view is available.
    void Navigate(const QString& path);
    // The file URL of the document shown last (empty before the first).
    QUrl documentUrl() const;
    // The view's context menu: only what works on a saved document (copy, select all,
    // zoom). nullptr before the first Navigate. The caller owns the menu.
    QMenu* CreateContextMenu(QWidget* parent);
    // The engine view; nullptr until the first Navigate.
    QWebEngineView* view() const { return view_; }

signals:
    void documentLoaded(bool ok);

private:
    void CreateView();

    struct Guard;
    Guard* guard_ = nullptr;
    QWebEngineView* view_ = nullptr;
};

}  // namespace cheyuan
