/*
 * Exposes a fixed set of remote operations as typed methods, each packing its arguments into a
 * Variant vector in declared order. Each call is routed through Run, which looks up the method
 * definition by name, sends it over channel_ and records last_error_. Out and in-out values are
 * copied back from that same vector by position, and the return value is taken from the call
 * outcome by Finish. A dispatch-style path (Invoke and IdsOfNames) reaches the same channel by
 * numeric id instead of by typed method. Out values and results are written only when the outcome
 * status reports success, so caller variables keep their prior contents on failure.
 */
#include "client/orvala_proxy.h"

#include "common/codepage.h"
#include "common/error.h"
#include "common/utf8.h"
#include "server/type_library.h"

namespace orvala::client {
namespace {

Variant S(const std::u16string& text) { return Variant::BStr(text); }
Variant I(int32_t n) { return Variant::I4(n); }
Variant R(double x) { return Variant::R8(x); }
// Slot fills the position of an out-only argument with an empty Variant, so later arguments keep
// their positions and the call has somewhere to write the returned value.
Variant Slot() { return Variant(); }

// Out and in-out arguments come back only from a call that succeeded.
void TakeOut(const server::CallOutcome& outcome, Variant& from, Variant& to) {
  // The value is moved, so the argument vector's entry is left in a moved-from state; callers read
  // each position at most once.
  if (Succeeded(outcome.status)) to = std::move(from);
}

// Integer outputs are converted with ToInt32 rather than moved, since the caller's target is a
// plain int32_t.
void TakeOut(const server::CallOutcome& outcome, const Variant& from, int32_t& to) {
  if (Succeeded(outcome.status)) to = from.ToInt32();
}

}  // namespace

// Shared by every typed method: the vector is passed by reference so the channel can write out and
// in-out values back into it. The caller then reads them by position.
server::CallOutcome OrvalaProxy::Run(std::string_view name, std::vector<Variant>& args,
                                     PieceSink* pieces) {
  // An unknown name is a programming error in this class, so it throws rather than returning a
  // status.
  const server::MethodDef* method = server::MethodByName(name);
  if (!method) throw Error("The interface has no method " + std::string(name));
  // A non-null sink selects the piecewise transfer; otherwise the whole outcome arrives in one
  // call.
  server::CallOutcome outcome =
      pieces ? channel_.InvokeWithPieces(*method, args, *pieces) : channel_.Invoke(*method, args);
  // On failure, last_error_ holds the outcome's error if present, or a default ErrorInfo, so a
  // failed call never leaves it empty. Any success clears it.
  if (Failed(outcome.status)) {
    last_error_ = outcome.error ? outcome.error : server::ErrorInfo{};
  } else {
    last_error_.reset();
  }
  return outcome;
}

// The status is returned unchanged in every case; result is written only when the call succeeded
// and actually returned a value. Otherwise the caller's variable keeps its prior contents.
HResult OrvalaProxy::Finish(const server::CallOutcome& outcome, int32_t& result) {
  if (Succeeded(outcome.status) && outcome.result) result = outcome.result->ToInt32();
  return outcome.status;
}

// Takes the outcome by rvalue so the result Variant can be moved out instead of copied; callers
// run their TakeOut steps before handing the outcome over.
HResult OrvalaProxy::Finish(server::CallOutcome&& outcome, Variant& result) {
  if (Succeeded(outcome.status) && outcome.result) result = std::move(*outcome.result);
  return outcome.status;
}

// Generic entry point keyed by numeric id. Unlike Run, a missing id returns DISP_E_MEMBERNOTFOUND
// instead of throwing.
HResult OrvalaProxy::Invoke(int32_t dispid, std::vector<Variant>& args,
                            std::optional<Variant>& result) {
  const server::MethodDef* method = server::MethodByDispid(dispid);
  if (!method) return DISP_E_MEMBERNOTFOUND;
  server::CallOutcome outcome = channel_.Invoke(*method, args);
  if (Failed(outcome.status)) {
    last_error_ = outcome.error ? outcome.error : server::ErrorInfo{};
  } else {
    last_error_.reset();
    // The whole optional is moved, so a successful call with no return value leaves result empty
    // rather than keeping an earlier value.
    result = std::move(outcome.result);
  }
  return outcome.status;
}

// names[0] is the method name and each later entry names one of that method's arguments; ids is
// filled position for position.
HResult OrvalaProxy::IdsOfNames(const std::vector<std::u16string>& names,
                                std::vector<int32_t>& ids) const {
  // Every slot starts at -1, so any name not resolved, including all of them when the method is
  // unknown, reads as -1.
  ids.assign(names.size(), -1);
  // Empty input returns E_INVALIDARG and leaves ids empty, since assign sized it to zero.
  if (names.empty()) return E_INVALIDARG;
  const server::MethodDef* method = server::MethodByName(ToUtf8(names[0]));
  if (!method) return DISP_E_UNKNOWNNAME;
  ids[0] = method->dispid;
  HResult status = S_OK;
  // An unknown argument name does not stop the loop. For example, {method, known argument, unknown
  // argument} gives {dispid, its index, -1} and DISP_E_UNKNOWNNAME.
  for (size_t i = 1; i < names.size(); ++i) {
    const std::optional<int> index = server::ArgIndexByName(*method, ToUtf8(names[i]));
    if (index) {
      ids[i] = *index;
    } else {
      status = DISP_E_UNKNOWNNAME;
    }
  }
  return status;
}

// ---- The provider operations ----------------------------------------------

HResult OrvalaProxy::AS_ApplyUpdates(const std::u16string& provider_name, const Variant& delta,
                                     int32_t max_errors, int32_t& error_count,
                                     Variant& owner_data, Variant& result) {
  // Positions must match the server-side parameter order: index 3 is the error-count out slot and
  // index 4 is owner_data, sent in and read back.
  std::vector<Variant> args{S(provider_name), delta, I(max_errors), Slot(), owner_data};
  server::CallOutcome outcome = Run("AS_ApplyUpdates", args);
  // TakeOut steps run before Finish because Finish consumes the outcome; they read only its status
  // and the argument vector.
  TakeOut(outcome, args[3], error_count);
  TakeOut(outcome, args[4], owner_data);
  return Finish(std::move(outcome), result);
}

HResult OrvalaProxy::AS_GetRecords(const std::u16string& provider_name, int32_t count,
                                   int32_t& recs_out, int32_t options,
                                   const std::u16string& command_text, Variant& params,
                                   Variant& owner_data, Variant& result) {
  // The plain overload passes null sink and tail pointers, so GetRecords uses the single-call
  // channel path and skips the tail.
  return GetRecords(provider_name, count, recs_out, options, command_text, params, owner_data,
                    result, nullptr, nullptr);
}

HResult OrvalaProxy::AS_GetRecords(const std::u16string& provider_name, int32_t count,
                                   int32_t& recs_out, int32_t options,
                                   const std::u16string& command_text, Variant& params,
                                   Variant& owner_data, Variant& result, PieceSink& pieces,
                                   std::optional<ResultTail>& tail) {
  return GetRecords(provider_name, count, recs_out, options, command_text, params, owner_data,
                    result, &pieces, &tail);
}

// Shared body for both AS_GetRecords overloads. recs_out is out-only at index 2, while params and
// owner_data at indexes 5 and 6 are sent and then overwritten on success.
HResult OrvalaProxy::GetRecords(const std::u16string& provider_name, int32_t count,
                                int32_t& recs_out, int32_t options,
                                const std::u16string& command_text, Variant& params,
                                Variant& owner_data, Variant& result, PieceSink* pieces,
                                std::optional<ResultTail>* tail) {
  std::vector<Variant> args{S(provider_name), I(count),   Slot(),    I(options),
                            S(command_text),  params,     owner_data};
  server::CallOutcome outcome = Run("AS_GetRecords", args, pieces);
  TakeOut(outcome, args[2], recs_out);
  TakeOut(outcome, args[5], params);
  TakeOut(outcome, args[6], owner_data);
  // The tail is copied only when the caller asked for it and the call succeeded; on failure *tail
  // keeps its earlier value.
  if (tail && Succeeded(outcome.status)) *tail = std::move(outcome.tail);
  return Finish(std::move(outcome), result);
}

HResult OrvalaProxy::AS_DataRequest(const std::u16string& provider_name, const Variant& data,
                                    Variant& result) {
  std::vector<Variant> args{S(provider_name), data};
  // Nothing is read back from args here, so the outcome can go straight to Finish.
  return Finish(Run("AS_DataRequest", args), result);
}

// An empty argument vector is still needed because Run takes it by non-const reference.
HResult OrvalaProxy::AS_GetProviderNames(Variant& result) {
  std::vector<Variant> args;
  return Finish(Run("AS_GetProviderNames", args), result);
}

HResult OrvalaProxy::AS_GetParams(const std::u16string& provider_name, Variant& owner_data,
                                  Variant& result) {
  std::vector<Variant> args{S(provider_name), owner_data};
  server::CallOutcome outcome = Run("AS_GetParams", args);
  TakeOut(outcome, args[1], owner_data);
  return Finish(std::move(outcome), result);
}

HResult OrvalaProxy::AS_RowRequest(const std::u16string& provider_name, const Variant& row,
                                   int32_t request_type, Variant& owner_data, Variant& result) {
  std::vector<Variant> args{S(provider_name), row, I(request_type), owner_data};
  server::CallOutcome outcome = Run("AS_RowRequest", args);
  TakeOut(outcome, args[3], owner_data);
  return Finish(std::move(outcome), result);
}

HResult OrvalaProxy::AS_Execute(const std::u16string& provider_name,
                                const std::u16string& command_text, Variant& params,
                                Variant& owner_data) {
  // Index 2 (params) and index 3 (owner_data) are in-out and are written back after a successful
  // call.
  std::vector<Variant> args{S(provider_name), S(command_text), params, owner_data};
  server::CallOutcome outcome = Run("AS_Execute", args);
  TakeOut(outcome, args[2], params);
  TakeOut(outcome, args[3], owner_data);
  // This operation has no return value, so the status is returned directly and any result in the
  // outcome is ignored.
  return outcome.status;
}

// ---- The methods of IOrvala --------------------------------------------------

HResult OrvalaProxy::Login(const std::u16string& user_name, const std::u16string& password,
                           int32_t anno, const std::u16string& id_ditta, Variant& id_utenti,
                           int32_t& result) {
  // The trailing Slot at index 4 receives id_utenti; the four inputs before it keep their fixed
  // positions.
  std::vector<Variant> args{S(user_name), S(password), I(anno), S(id_ditta), Slot()};
  server::CallOutcome outcome = Run("Login", args);
  TakeOut(outcome, args[4], id_utenti);
  return Finish(std::move(outcome), result);
}

HResult OrvalaProxy::Logoff(const std::u16string& user_name, int32_t& result) {
  std::vector<Variant> args{S(user_name)};
  return Finish(Run("Logoff", args), result);
}

HResult OrvalaProxy::ScriviLOG(int32_t tipo, const std::u16string& app_message,
                               const std::u16string& a_class_name,
                               const std::u16string& app_name, const std::u16string& a_form_name,
                               const std::u16string& user_name, int32_t& result) {
  // Only inputs here; the integer result comes from the outcome, not from the argument vector.
  std::vector<Variant> args{I(tipo),      S(app_message), S(a_class_name),
                            S(app_name),  S(a_form_name), S(user_name)};
  return Finish(Run("ScriviLOG", args), result);
}

HResult OrvalaProxy::CanDo(int32_t id_utenti, const std::u16string& id_funzioni,
                           int32_t& result) {
  std::vector<Variant> args{I(id_utenti), S(id_funzioni)};
  return Finish(Run("CanDo", args), result);
}

// Operations without a result parameter return only the status; last_error_ is still updated by
// Run.
HResult OrvalaProxy::OpenDB() {
  std::vector<Variant> args;
  return Run("OpenDB", args).status;
}

HResult OrvalaProxy::ExecSQL(const std::u16string& sql, int32_t& result) {
  std::vector<Variant> args{S(sql)};
  return Finish(Run("ExecSQL", args), result);
}

HResult OrvalaProxy::CheckNumRegistrazione(const std::u16string& id_ditte, int32_t id_anno,
                                           int32_t num_registrazione,
                                           Variant& last_registrazione, int32_t codcau,
                                           int32_t tipopiano, int32_t& result) {
  // Slot at index 3 sits between inputs, so the declared parameter order, not the C++ signature
  // grouping, decides where last_registrazione is read from.
  std::vector<Variant> args{S(id_ditte), I(id_anno), I(num_registrazione),
                            Slot(),      I(codcau),  I(tipopiano)};
  server::CallOutcome outcome = Run("CheckNumRegistrazione", args);
  TakeOut(outcome, args[3], last_registrazione);
  return Finish(std::move(outcome), result);
}

HResult OrvalaProxy::setQuery(const std::u16string& sql, int32_t to_select, int32_t& result) {
  std::vector<Variant> args{S(sql), I(to_select)};
  return Finish(Run("setQuery", args), result);
}

HResult OrvalaProxy::UpdatePianoProgressivo(const std::u16string& id_ditte, int32_t id_anno,
                                            int32_t tipoconto, int32_t mastro, int32_t conto,
                                            int32_t sottoconto, int32_t dettaglio,
                                            double importo, const std::u16string& tipo) {
  // importo travels as an 8-byte real via R; all other numeric values are 32-bit integers.
  std::vector<Variant> args{S(id_ditte),   I(id_anno),    I(tipoconto),
                            I(mastro),     I(conto),      I(sottoconto),
                            I(dettaglio),  R(importo),    S(tipo)};
  return Run("UpdatePianoProgressivo", args).status;
}

HResult OrvalaProxy::UpdateIVAProgressivo(const std::u16string& id_ditte, int32_t id_anno,
                                          int32_t meserif, int32_t registro,
                                          int32_t id_tab_iso, const std::u16string& codice_iva,
                                          double imponibile, double iva) {
  std::vector<Variant> args{S(id_ditte),     I(id_anno),      I(meserif), I(registro),
                            I(id_tab_iso),   S(codice_iva),   R(imponibile), R(iva)};
  return Run("UpdateIVAProgressivo", args).status;
}

HResult OrvalaProxy::CheckNumDocumento(const std::u16string& id_ditte, int32_t id_anno,
                                       int32_t numero, Variant& last_documento,
                                       int32_t confronto, int32_t& result) {
  std::vector<Variant> args{S(id_ditte), I(id_anno), I(numero), Slot(), I(confronto)};
  server::CallOutcome outcome = Run("CheckNumDocumento", args);
  TakeOut(outcome, args[3], last_documento);
  return Finish(std::move(outcome), result);
}

HResult OrvalaProxy::DeleteRegistrazione(const std::u16string& id_ditte, int32_t id_anno,
                                         int32_t numreg) {
  std::vector<Variant> args{S(id_ditte), I(id_anno), I(numreg)};
  return Run("DeleteRegistrazione", args).status;
}

HResult OrvalaProxy::UpdateHeader(
    const std::u16string& id_ditte, int32_t id_anno, int32_t num_registrazione,
    int32_t codcausale, int32_t tipopiano, int32_t mastro, int32_t conto, int32_t sottoconto,
    int32_t dettaglio, double importo, const Variant& data_scadenza, int32_t protocollo,
    int32_t numero_documento, const std::u16string& sigla_documento,
    const Variant& data_documento, int32_t numero_partita, const Variant& riferimento_iva,
    const Variant& competenza, int32_t cond_pagamento, int32_t valuta, const Variant& data_valuta,
    double cambio) {
  // The Variant parameters are copied into the vector as given, with no type conversion, so
  // callers choose their Variant type.
  std::vector<Variant> args{S(id_ditte),         I(id_anno),        I(num_registrazione),
                            I(codcausale),       I(tipopiano),      I(mastro),
                            I(conto),            I(sottoconto),     I(dettaglio),
                            R(importo),          data_scadenza,     I(protocollo),
                            I(numero_documento), S(sigla_documento), data_documento,
                            I(numero_partita),   riferimento_iva,   competenza,
                            I(cond_pagamento),   I(valuta),         data_valuta,
                            R(cambio)};
  return Run("UpdateHeader", args).status;
}

// Returns the integer result only on success; on failure result is untouched and the error is in
// last_error_.
HResult OrvalaProxy::AddProvider(const std::u16string& provider_name, const std::u16string& sql,
                                 int32_t& result) {
  std::vector<Variant> args{S(provider_name), S(sql)};
  return Finish(Run("AddProvider", args), result);
}

HResult OrvalaProxy::AddParameter(const std::u16string& param_name, const Variant& param_value,
                                  const std::u16string& provider_name, int32_t& result) {
  std::vector<Variant> args{S(param_name), param_value, S(provider_name)};
  return Finish(Run("AddParameter", args), result);
}

HResult OrvalaProxy::DestroyProvider(const std::u16string& provider_name, int32_t& result) {
  std::vector<Variant> args{S(provider_name)};
  return Finish(Run("DestroyProvider", args), result);
}

HResult OrvalaProxy::ClearPrimaNota() {
  std::vector<Variant> args;
  return Run("ClearPrimaNota", args).status;
}

HResult OrvalaProxy::isLocked(const std::u16string& id_ditte, int32_t id_anno,
                              int32_t num_registrazione, int32_t& result) {
  std::vector<Variant> args{S(id_ditte), I(id_anno), I(num_registrazione)};
  return Finish(Run("isLocked", args), result);
}

HResult OrvalaProxy::ExistingDocumento(const std::u16string& id_ditte, int32_t id_anno,
                                       int32_t num_documento, int32_t registro, int32_t mastro,
                                       int32_t conto, int32_t sottoconto, Variant& esistente,
                                       int32_t& result) {
  // Index 7 is the out slot for esistente, after seven inputs.
  std::vector<Variant> args{S(id_ditte), I(id_anno), I(num_documento), I(registro),
                            I(mastro),   I(conto),   I(sottoconto),    Slot()};
  server::CallOutcome outcome = Run("ExistingDocumento", args);
  TakeOut(outcome, args[7], esistente);
  return Finish(std::move(outcome), result);
}

HResult OrvalaProxy::CanDeleteCliente(int32_t id_clienti, int32_t& result) {
  std::vector<Variant> args{I(id_clienti)};
  return Finish(Run("CanDeleteCliente", args), result);
}

HResult OrvalaProxy::CheckClientiCF(const std::u16string& cf, int32_t& result) {
  std::vector<Variant> args{S(cf)};
  return Finish(Run("CheckClientiCF", args), result);
}

HResult OrvalaProxy::AddMasterProvider(const std::u16string& provider_name,
                                       const std::u16string& sql,
                                       const std::u16string& data_source_name, int32_t& result) {
  std::vector<Variant> args{S(provider_name), S(sql), S(data_source_name)};
  return Finish(Run("AddMasterProvider", args), result);
}

HResult OrvalaProxy::DestroyMasterProvider(const std::u16string& provider_name,
                                           const std::u16string& data_source, int32_t& result) {
  std::vector<Variant> args{S(provider_name), S(data_source)};
  return Finish(Run("DestroyMasterProvider", args), result);
}

HResult OrvalaProxy::AddDetailProvider(const std::u16string& provider_name,
                                       const std::u16string& sql,
                                       const std::u16string& master_data_source,
                                       int32_t& result) {
  std::vector<Variant> args{S(provider_name), S(sql), S(master_data_source)};
  return Finish(Run("AddDetailProvider", args), result);
}

HResult OrvalaProxy::CanDeleteClienteDitta(int32_t id_clienti, int32_t& result) {
  std::vector<Variant> args{I(id_clienti)};
  return Finish(Run("CanDeleteClienteDitta", args), result);
}

HResult OrvalaProxy::CanDeleteFornitori(int32_t id_fornitori, int32_t& result) {
  std::vector<Variant> args{I(id_fornitori)};
  return Finish(Run("CanDeleteFornitori", args), result);
}

HResult OrvalaProxy::CheckFornitoriCF(const std::u16string& cf, int32_t& result) {
  std::vector<Variant> args{S(cf)};
  return Finish(Run("CheckFornitoriCF", args), result);
}

HResult OrvalaProxy::Next_Sottoconto_Cliente(const std::u16string& ditta, int32_t mastro,
                                             int32_t conto, Variant& result) {
  std::vector<Variant> args{S(ditta), I(mastro), I(conto)};
  return Finish(Run("Next_Sottoconto_Cliente", args), result);
}

HResult OrvalaProxy::Next_Sottoconto_Fornitore(const std::u16string& ditta, int32_t mastro,
                                               int32_t conto, Variant& result) {
  std::vector<Variant> args{S(ditta), I(mastro), I(conto)};
  return Finish(Run("Next_Sottoconto_Fornitore", args), result);
}

// The only argument is the session-number out slot at index 0, filled only on success.
HResult OrvalaProxy::GetSession(Variant& session_number, int32_t& result) {
  std::vector<Variant> args{Slot()};
  server::CallOutcome outcome = Run("GetSession", args);
  TakeOut(outcome, args[0], session_number);
  return Finish(std::move(outcome), result);
}

// Same argument pattern as UpdateIVAProgressivo plus id_tipo_viaggio at index 5, which moves
// codice_iva and the two amounts one place later.
HResult OrvalaProxy::updateIVATERProgressivo(const std::u16string& id_ditte, int32_t id_anno,
                                             int32_t meserif, int32_t registro,
                                             int32_t id_tab_iso, int32_t id_tipo_viaggio,
                                             const std::u16string& codice_iva,
                                             double imponibile, double iva) {
  std::vector<Variant> args{S(id_ditte),      I(id_anno),          I(meserif),
                            I(registro),      I(id_tab_iso),       I(id_tipo_viaggio),
                            S(codice_iva),    R(imponibile),       R(iva)};
  return Run("updateIVATERProgressivo", args).status;
}

}  // namespace orvala::client
