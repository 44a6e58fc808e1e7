#include "service/IQuorWebService1.h"

#include <mutex>

#include "service/call_cancel.h"
#include "failure/failure.h"
#include "service/reply_shape.h"
#include "service/settings.h"
#include "service/soap_reader.h"
#include "service/soap_writer.h"

namespace cheyuan {
namespace {

// The contract table: which contracts (by GUID) a proxy may hand out, with their
// default SOAP actions. Guarded because a proxy may be used off the window's thread.
struct ContractEntry {
    std::string guid;
    std::string defaultSoapAction;
};

std::mutex& TableMutex() {
    static std::mutex m;
    return m;
}
std::vector<ContractEntry>& Table() {
    static std::vector<ContractEntry> t;
    return t;
}

const ContractEntry* FindEntry(const std::string& guid) {
    for (const auto& e : Table())
        if (e.guid == guid) return &e;
    return nullptr;
}

std::string DefaultAddress(const char* path) {
    return "http://" + settings::ServiceHost() + path;
}

}  // namespace

void RegisterIQuorWebService() {
    std::lock_guard lock(TableMutex());
    if (FindEntry(kIQuorWebServiceGuid)) return;
    Table().push_back({kIQuorWebServiceGuid, kDefaultSoapAction});
}

std::string DefaultSoapAddress() { return DefaultAddress(kSoapPath); }
std::string DefaultDescriptionAddress() { return DefaultAddress(kWsdlPath); }

std::string SoapActionFor(const std::string& operationName) {
    std::string action;
    {
        std::lock_guard lock(TableMutex());
        const ContractEntry* e = FindEntry(kIQuorWebServiceGuid);
        action = e ? e->defaultSoapAction : kDefaultSoapAction;
    }
    static const std::string placeholder = "%operationName%";
    if (auto at = action.find(placeholder); at != std::string::npos)
        action.replace(at, placeholder.size(), operationName);
    return action;
}

std::shared_ptr<IQuorWebService> GetServiceProxy(bool UseDescription, const std::string& Address,
                                                 std::shared_ptr<ServiceProxy> ExistingProxy) {
    std::string address = Address;
    if (address.empty()) address = UseDescription ? DefaultDescriptionAddress() : DefaultSoapAddress();

    // A proxy made here dies with the last reference to it, so a failure below
    // releases it; one handed in by the caller stays the caller's.
    std::shared_ptr<ServiceProxy> proxy = ExistingProxy ? ExistingProxy : std::make_shared<ServiceProxy>();
    std::shared_ptr<IQuorWebService> result = proxy->QueryInterface(kIQuorWebServiceGuid);
    if (!result) throw Failure("Interface not supported");
    if (UseDescription) {
        // No command works from a service description; say so instead of guessing an
        // endpoint from it.
        throw Failure("Service description (WSDL) mode is not supported: '" + address + "'");
    }
    proxy->SetEndpointAddress(address);
    return result;
}

ServiceProxy::ServiceProxy() = default;
ServiceProxy::~ServiceProxy() = default;

std::shared_ptr<IQuorWebService> ServiceProxy::QueryInterface(const std::string& guid) {
    {
        std::lock_guard lock(TableMutex());
        if (!FindEntry(guid)) return nullptr;
    }
    if (guid != kIQuorWebServiceGuid) return nullptr;
    // Preset as the contract entry says; each call replaces it with its own action.
    transport_.SetSoapAction(kDefaultSoapAction);
    return std::static_pointer_cast<IQuorWebService>(shared_from_this());
}

void ServiceProxy::SetEndpointAddress(const std::string& address) {
    transport_.SetAddress(address);
    address_ = address;
}

ReplyValue ServiceProxy::Invoke(const OperationInfo& op, const std::vector<ArgValue>& args) {
    std::string request = WriteRequest(op, args);
    transport_.SetSoapAction(SoapActionFor(op.name));
    // A hostile shape is refused while it arrives, not after the whole flood is in.
    ReplyShapeGuard guard;
    transport_.SetBodyObserver([&guard](std::string_view chunk, bool first) {
        if (first) guard.Restart();
        guard.Feed(chunk);
    });
    struct DropObserver {
        HttpTransport& t;
        ~DropObserver() { t.SetBodyObserver({}); }
    } drop{transport_};
    std::string body = transport_.Execute(request);
    ThrowIfCancelled();
    return ReadReply(op, std::move(body), true);
}

namespace {
// The contract's operation of this name; the table holds every name the proxy calls.
const OperationInfo& Op(const char* name) { return *FindOperation(name); }
std::string Text(ReplyValue v) { return std::get<std::string>(std::move(v)); }
}  // namespace

std::int32_t ServiceProxy::ws_quor_GetCount(std::int32_t iKindBH) {
    return std::get<std::int32_t>(Invoke(Op("ws_quor_GetCount"), {iKindBH}));
}
std::string ServiceProxy::ws_quor_GetList(std::int32_t iKindBH, std::int32_t iBegin, std::int32_t iEnd) {
    return Text(Invoke(Op("ws_quor_GetList"), {iKindBH, iBegin, iEnd}));
}
std::string ServiceProxy::ws_quor_GetDrugList(std::int32_t iBegin, std::int32_t iEnd) {
    return Text(Invoke(Op("ws_quor_GetDrugList"), {iBegin, iEnd}));
}
std::string ServiceProxy::ws_quor_GetDetail(std::int32_t iKindBH, const std::string& strKBBM) {
    return Text(Invoke(Op("ws_quor_GetDetail"), {iKindBH, strKBBM}));
}
std::string ServiceProxy::ws_quor_GetGroup(std::int32_t iGroupBH, const std::string& strKBBM) {
    return Text(Invoke(Op("ws_quor_GetGroup"), {iGroupBH, strKBBM}));
}
std::string ServiceProxy::ws_quor_GetTreatDiseases(const std::string& strKBBMAnsi) {
    return Text(Invoke(Op("ws_quor_GetTreatDiseases"), {strKBBMAnsi}));
}
std::string ServiceProxy::ws_quor_GetDrugPicture(const std::string& strKBBMAnsi) {
    return Text(Invoke(Op("ws_quor_GetDrugPicture"), {strKBBMAnsi}));
}

}  // namespace cheyuan
