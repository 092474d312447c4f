#include "client/provider_calls.h"

#include "common/error.h"
#include "packets/binary_codec.h"
#include "packets/packet_variant.h"

namespace orvala::client {
namespace {

constexpr int32_t kOptionMetadata = 1;

void Check(HResult status, const OrvalaProxy& proxy) {
  if (Succeeded(status)) return;
  const std::string description =
      proxy.last_error() ? proxy.last_error()->description : std::string("The call failed");
  throw Error::FromStatus(status, description);
}

}  // namespace

void Fetch(OrvalaProxy& proxy, const std::u16string& provider, ClientDataset& dataset,
           int32_t slice, const Variant& params) {
  Variant sent = params;
  int32_t options = dataset.fields().empty() ? kOptionMetadata : 0;
  for (;;) {
    int32_t recs_out = 0;
    Variant owner_data, packet;
    // A large packet is read into the dataset while it arrives, so that the
    // client decodes while the server still fetches; it is kept whole or
    // not at all, as a packet that came whole.
    const ClientDataset::Mark mark = dataset.mark();
    packets::binary::DataPieceReader reader(
        [&dataset](packets::DataPacket&& batch) { dataset.AppendData(std::move(batch)); });
    std::optional<ResultTail> tail;
    try {
      Check(proxy.AS_GetRecords(provider, slice, recs_out, options, u"", sent, owner_data, packet,
                                reader, tail),
            proxy);
      if (tail) {
        reader.Finish(*tail);
      } else {
        dataset.AppendData(packet);
      }
    } catch (...) {
      dataset.RollBack(mark);
      throw;
    }
    if (slice < 0 || recs_out != slice) return;
    // Later slices continue the fetch: no parameters, which would restart it.
    sent = Variant();
    options = 0;
  }
}

ApplyOutcome Apply(OrvalaProxy& proxy, const std::u16string& provider, ClientDataset& dataset,
                   int32_t max_errors) {
  ApplyOutcome outcome;
  if (!dataset.has_changes()) return outcome;
  const Variant delta = packets::ToVariant(dataset.Delta(), packets::Encoding::Binary);
  Variant owner_data, answer;
  Check(proxy.AS_ApplyUpdates(provider, delta, max_errors, outcome.error_count, owner_data,
                              answer),
        proxy);
  const packets::ErrorPacket errors = packets::ErrorPacketFromVariant(answer);
  outcome.errors = dataset.MatchErrors(errors);
  dataset.Reconcile(errors);
  return outcome;
}

}  // namespace orvala::client
