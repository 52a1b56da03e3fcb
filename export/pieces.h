// The formats' text handed on in pieces as it is made, so that a large
// report is never held whole as text.
#ifndef HWTEMP_EXPORT_PIECES_H_
#define HWTEMP_EXPORT_PIECES_H_

#include <cstddef>
#include <functional>
#include <string>

namespace hwtemp_export {

/// The size at which the text made so far is handed on: large enough that
/// the writes cost little beside the making, small beside any report.
inline constexpr size_t kPieceBytes = size_t{64} << 10;

/// Takes the text made so far, `*text`, and leaves it empty.
using TakePiece = std::function<void(std::string* text)>;

/// Hands `*text` to `take`, when there is one, once it holds `kPieceBytes`
/// or more. The renderers call it between the items they write, so that a
/// piece ends where an item does and the next starts afresh.
inline void MaybeTakePiece(std::string* text, const TakePiece* take) {
  if (take != nullptr && text->size() >= kPieceBytes) (*take)(text);
}

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_PIECES_H_
