// Qt's bytes into a text field of a public record, through the library's one
// copier, so the demo cuts a long text where the library would.
#pragma once

#include <QByteArray>

#include <cstddef>
#include <string_view>

#include "foundation/fixed_text.h"

template <size_t N>
void copyText(char (&field)[N], const QByteArray& text) {
  vutil::copyText(field, std::string_view(text.constData(), static_cast<size_t>(text.size())));
}
