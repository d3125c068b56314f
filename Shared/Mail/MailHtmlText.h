// Reduces the HTML of a mail part to the plain text the code recogniser reads.
#pragma once

#include <QString>

namespace tavrin::MailHtmlText {

// Headings h1-h3 become "\n# text\n"; scripts and styles go with their content; br, p, div, tr
// and h1-h6 tags become line breaks; every other tag one space; then &nbsp; &amp; &lt; &gt;
// &quot;, in that order. Each rule is one left-to-right pass, so crafted input (thousands of
// unclosed tags) costs linear time.
QString reduce(const QString& html);

} // namespace tavrin::MailHtmlText
