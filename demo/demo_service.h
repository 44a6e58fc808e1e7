#pragma once
// The demo service's HTTP face: the SOAP endpoint and the service description, on a
// cpp-httplib server that serves several clients at once.
#include <memory>
#include <string>

#include "knowledge_base.h"
#include "soap.h"

namespace httplib {
class Server;
}

namespace cheyuan::demo {

// Answers one parsed call from the knowledge base: the SOAP response body. Throws
// SoapFault for arguments the operation refuses.
std::string Answer(KnowledgeBase& kb, const SoapRequest& request);

// The whole exchange for one SOAP POST: status and body (a response or a fault).
struct SoapExchange {
    int status;
    std::string body;
};
SoapExchange HandleSoapPost(KnowledgeBase& kb, const std::string& body, const std::string& soap_action);

// Installs the routes on `server`. `fallback_host` names the service in the description
// when a request carries no usable Host header.
void InstallRoutes(httplib::Server& server, KnowledgeBase& kb, std::string fallback_host);

}  // namespace cheyuan::demo
