#pragma once

#include "bridge/outcome.h"

#include <QByteArray>

namespace ostrel {

// The envelope's verdict exactly as decodeEnvelope gives it, but with the data handed on as
// the device's own JSON text (its insignificant white space left out) in
// Outcome::resultText instead of a parsed tree: for long answers that the core only passes
// on to the page, such as the log's ranges. The whole body is checked by the general parser,
// so a body decodeEnvelope refuses is refused here too.
Outcome decodeEnvelopeAsText(const QByteArray& body);

} // namespace ostrel
