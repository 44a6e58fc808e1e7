#include "browser/web_view.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QMutex>
#include <QMutexLocker>
#include <QVBoxLayout>
#include <algorithm>

#include "failure/failure.h"

#ifdef CHEYUAN_HAVE_WEBENGINE
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#endif

namespace cheyuan {

bool IsDocumentRequestAllowed(const QUrl& request, const QUrl& document) {
    if (!document.isValid() || !request.isLocalFile() || !document.isLocalFile()) return false;
    if (request.hasQuery() || request.hasFragment()) return false;
    // Compare cleaned paths, so that "/a/../b" style spellings cannot reach another file.
    const QString wanted = QFileInfo(document.toLocalFile()).absoluteFilePath();
    const QString asked = QFileInfo(request.toLocalFile()).absoluteFilePath();
    return !asked.isEmpty() && asked == wanted && request.host().isEmpty();
}

#ifdef CHEYUAN_HAVE_WEBENGINE

// The archive comes from the service: it may reach nothing but itself. The interceptor
// may be asked from the engine's threads, so the allowed URL is guarded.
struct TWebBrowser::Guard : QWebEngineUrlRequestInterceptor {
    explicit Guard(QObject* parent) : QWebEngineUrlRequestInterceptor(parent) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        info.block(!IsDocumentRequestAllowed(info.requestUrl(), allowed()));
    }
    QUrl allowed() const {
        QMutexLocker lock(&mutex);
        return document;
    }
    void allow(const QUrl& url) {
        QMutexLocker lock(&mutex);
        document = url;
    }
    mutable QMutex mutex;
    QUrl document;
};

#else

struct TWebBrowser::Guard {
    QUrl allowed() const { return document; }
    void allow(const QUrl& url) { document = url; }
    QUrl document;
};

#endif

TWebBrowser::TWebBrowser(QWidget* parent) : QWidget(parent) {
    // An empty placeholder beneath the notes area is no place for the focus; the view
    // takes it once it holds a document.
    setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

TWebBrowser::~TWebBrowser() {
#ifdef CHEYUAN_HAVE_WEBENGINE
    // The page must go before its profile (both are children of this widget).
    if (view_) delete view_->page();
    delete view_;
#else
    delete guard_;
#endif
}

QUrl TWebBrowser::documentUrl() const { return guard_ ? guard_->allowed() : QUrl(); }

void TWebBrowser::CreateView() {
#ifdef CHEYUAN_HAVE_WEBENGINE
    // An off-the-record profile of our own: nothing is stored on disk, and the request
    // filter applies to this view only.
    auto* profile = new QWebEngineProfile(this);
    guard_ = new Guard(profile);
    profile->setUrlRequestInterceptor(guard_);
    auto* page = new QWebEnginePage(profile, this);
    QWebEngineSettings* settings = page->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    view_ = new QWebEngineView(this);
    view_->setPage(page);
    connect(page, &QWebEnginePage::loadFinished, this, &TWebBrowser::documentLoaded);
    // The engine's own menu offers going back and page source, which mean nothing for
    // a saved archive; ours keeps what works.
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu* menu = CreateContextMenu(view_);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(view_->mapToGlobal(at));
    });
    layout()->addWidget(view_);
    setFocusProxy(view_);
    setFocusPolicy(Qt::StrongFocus);
#endif
}

QMenu* TWebBrowser::CreateContextMenu(QWidget* parent) {
#ifdef CHEYUAN_HAVE_WEBENGINE
    if (!view_) return nullptr;
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("documentContextMenu"));
    QWebEnginePage* page = view_->page();
    QAction* copy = menu->addAction(QStringLiteral("复制"), page, [page] { page->triggerAction(QWebEnginePage::Copy); });
    copy->setEnabled(page->hasSelection());
    menu->addAction(QStringLiteral("全选"), page, [page] { page->triggerAction(QWebEnginePage::SelectAll); });
    menu->addSeparator();
    QWebEngineView* view = view_;
    // The web view's own zoom range.
    menu->addAction(QStringLiteral("放大"), view,
                    [view] { view->setZoomFactor(std::min(5.0, view->zoomFactor() * 1.25)); });
    menu->addAction(QStringLiteral("缩小"), view,
                    [view] { view->setZoomFactor(std::max(0.25, view->zoomFactor() / 1.25)); });
    menu->addAction(QStringLiteral("实际大小"), view, [view] { view->setZoomFactor(1.0); });
    return menu;
#else
    (void)parent;
    return nullptr;
#endif
}

void TWebBrowser::Navigate(const QString& path) {
    const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
#ifdef CHEYUAN_HAVE_WEBENGINE
    if (!view_) CreateView();
    guard_->allow(url);
    view_->setUrl(url);
#else
    (void)url;
    throw Failure("The document view is not available in this build");
#endif
}

}  // namespace cheyuan
