#include "browser/failure_display.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

#include "browser/text/period_rule.h"
#include "failure/failure.h"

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

int MessageBoxMinimumWidth(const QString& caption) {
    // Title bars use a bold face a little larger than the window font; the buttons
    // (close and, with some window managers, more) and the icon take about 120 pixels.
    QFont font = QApplication::font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() > 0 ? font.pointSizeF() * 1.2 : 12);
    return QFontMetrics(font).horizontalAdvance(caption) + 120;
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
    // The box sizes itself to its text only: a short text (a count) would cut the
    // caption. A box ignores its minimum width, but its layout honours a spacer.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(MessageBoxMinimumWidth(box.windowTitle()), 0, QSizePolicy::Minimum,
                                      QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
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
