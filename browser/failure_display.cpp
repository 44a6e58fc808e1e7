#include "browser/failure_display.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

#include "browser/text/period_rule.h"
#include "service/failure.h"

namespace cheyuan {

QString ApplicationTitleOf(const QString& executablePath) {
    QString name = QFileInfo(executablePath).fileName();
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0) name.truncate(dot);
    if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString ApplicationTitle() {
    if (!QCoreApplication::instance()) return {};
    return ApplicationTitleOf(QCoreApplication::applicationFilePath());
}

namespace {

// Owned by no window: centred on the screen and modal for the whole application.
void ShowBox(QMessageBox::Icon icon, const QString& text) {
    QMessageBox box(icon, ApplicationTitle(), text, QMessageBox::Ok);
    // Messages may quote what the service sent: never interpret them as markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}

}  // namespace

void ShowFailure(const Failure& failure) {
    ShowFailureMessage(QString::fromStdString(failure.message()));
}

void ShowFailureMessage(const QString& message) {
    ShowBox(QMessageBox::Critical, ApplyPeriodRule(message));
}

void ShowInformation(const QString& text) { ShowBox(QMessageBox::NoIcon, text); }

}  // namespace cheyuan
