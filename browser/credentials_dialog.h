#pragma once
// The dialog that asks for a user name and password when the service or a proxy
// demands authentication.
#include <QDialog>
#include <optional>

#include "service/http_transport.h"

class QLineEdit;

namespace cheyuan {

class CredentialsDialog : public QDialog {
    Q_OBJECT
public:
    explicit CredentialsDialog(const AuthChallenge& challenge, QWidget* parent = nullptr);
    Credentials credentials() const;

private:
    QLineEdit* user_;
    QLineEdit* password_;
};

// Shows the dialog modally on the UI thread and waits for it, from any thread.
// Cancel (or no application) gives nullopt.
std::optional<Credentials> PromptCredentials(const AuthChallenge& challenge);

}  // namespace cheyuan
