/*
 * Holds the fixed table of the service operations, each with its parameter names and kinds in call
 * order and its result kind, and finds one by exact, case-sensitive name.
 */
#include "service/operation.h"

namespace cheyuan {

const std::vector<OperationInfo>& QuorOperations() {
    using P = ParamKind;
    // A function-local static is built once on first use, so the pointers FindOperation returns
    // stay valid for the rest of the program.
    static const std::vector<OperationInfo> ops = {
        {"ws_quor_GetCount", {{"iKindBH", P::Int32}}, ResultKind::Int32},
        {"ws_quor_GetList", {{"iKindBH", P::Int32}, {"iBegin", P::Int32}, {"iEnd", P::Int32}},
         ResultKind::UnicodeString},
        {"ws_quor_GetDrugList", {{"iBegin", P::Int32}, {"iEnd", P::Int32}}, ResultKind::UnicodeString},
        {"ws_quor_GetDetail", {{"iKindBH", P::Int32}, {"strKBBM", P::UnicodeString}},
         ResultKind::UnicodeString},
        {"ws_quor_GetGroup", {{"iGroupBH", P::Int32}, {"strKBBM", P::UnicodeString}},
         ResultKind::UnicodeString},
        {"ws_quor_GetTreatDiseases", {{"strKBBM", P::AnsiString}}, ResultKind::UnicodeString},
        {"ws_quor_GetDrugPicture", {{"strKBBM", P::AnsiString}}, ResultKind::UnicodeString},
    };
    return ops;
}

const OperationInfo* FindOperation(const std::string& name) {
    for (const auto& op : QuorOperations())
        if (name == op.name) return &op;
    return nullptr;
}

}  // namespace cheyuan
