// Throughput of the mail parser on realistic code mails: plain, HTML, multipart/alternative,
// Base64, quoted-printable and GBK, from the raw bytes to the text, the label and the identity.
#include "Shared/Mail/MailMessageParser.h"

#include <QStringEncoder>

#include <benchmark/benchmark.h>

using namespace tavrin;

namespace {

// Ends every part with CRLF, the line ending of mail. An empty part becomes a blank line, which is
// how the callers close a header block: "A: 1" and "" give "A: 1", CRLF, CRLF.
QByteArray lines(std::initializer_list<QByteArray> parts)
{
    QByteArray out;
    for (const auto& p : parts)
        out += p + "\r\n";
    return out;
}

// There is no blank line at the end, because each kind of mail adds its own subject and content
// headers first.
const QByteArray headers = lines({"Return-Path: <no-reply@acme.example>", "Received: from mx.acme.example by mx.qq.com",
                                  "Date: Thu, 31 Dec 2026 13:00:00 +0800", "From: \"Acme\" <no-reply@acme.example>",
                                  "To: user@qq.com", "Message-ID: <20261231130000.1234@acme.example>",
                                  "MIME-Version: 1.0"});

// The code 482913 stands once in the visible text. The style, the script and the forty repeated
// paragraphs give the parser markup and bulk to work through.
QByteArray htmlBody()
{
    QByteArray html = "<html><head><style>body{font-family:sans-serif}.c{font-size:24px}</style></head><body>"
                      "<table><tr><td><h1>Acme</h1></td></tr><tr><td><p>Hello,</p><p>Your verification code is "
                      "<b class=\"c\">482913</b>. It expires in 5 minutes.</p>";
    for (int i = 0; i < 40; ++i)
        html += "<p style=\"color:#888\">If you did not request this code, you can ignore this e-mail &amp; nothing "
                "will change.</p>";
    return html + "</td></tr></table><script>track()</script></body></html>";
}

// GB18030 contains GBK, so the bytes suit a mail that declares charset GBK.
QByteArray gbk(const QString& text)
{
    QStringEncoder encoder("GB18030");
    return encoder.encode(text);
}

QByteArray mail(int kind)
{
    switch (kind) {
    case 0: // plain
        return headers + lines({"Subject: Your Acme verification code", "Content-Type: text/plain; charset=utf-8", "",
                                "Your verification code is 482913. It expires in 5 minutes.", "", "Thanks,", "The Acme Team"});
    case 1: // HTML
        return headers + lines({"Subject: Acme sign-in", "Content-Type: text/html; charset=utf-8", ""}) + htmlBody();
    case 2: // multipart/alternative with quoted-printable parts
        // An equals sign at the end of a quoted-printable line joins it to the next one. In the
        // HTML part every literal equals sign must become =3D, or it would be read as the start of
        // an escape.
        return headers
               + lines({"Subject: =?UTF-8?B?5oKo55qE6aqM6K+B56CB?=", "Content-Type: multipart/alternative; boundary=\"b1\"",
                        "", "--b1", "Content-Type: text/plain; charset=utf-8",
                        "Content-Transfer-Encoding: quoted-printable", "",
                        "=E6=82=A8=E7=9A=84=E9=AA=8C=E8=AF=81=E7=A0=81=E6=98=AF 482913=EF=BC=8C5=E5=88=86=E9=92=9F=",
                        "=E5=86=85=E6=9C=89=E6=95=88=E3=80=82", "--b1", "Content-Type: text/html; charset=utf-8",
                        "Content-Transfer-Encoding: quoted-printable", ""})
               + htmlBody().replace("=", "=3D") + "\r\n--b1--\r\n";
    case 3: // Base64
        // The body is encoded as one long Base64 line, without breaks.
        return headers
               + lines({"Subject: Login code", "Content-Type: text/html; charset=utf-8", "Content-Transfer-Encoding: base64", ""})
               + htmlBody().toBase64() + "\r\n";
    default: // GBK
        return headers
               + lines({"Subject: =?GBK?B?0enWpMLr?=", "Content-Type: text/plain; charset=GBK",
                        "Content-Transfer-Encoding: base64", ""})
               + gbk(QStringLiteral("【某银行】您的验证码为482913，5分钟内有效，请勿泄露。")).toBase64() + "\r\n";
    }
}

// The order follows the cases of mail(), and the benchmark argument is used as an index without a
// check. A new kind needs a case, a name here and a wider range at the registration.
const char* const names[] = {"plain", "html", "multipart-qp", "base64-html", "gbk"};

void parse(benchmark::State& state)
{
    // The message is built before the loop, so only parsing is timed.
    const QByteArray message = mail(int(state.range(0)));
    state.SetLabel(names[state.range(0)]);
    for (auto _ : state) {
        const QString text = MailMessageParser::fullText(message);
        benchmark::DoNotOptimize(MailMessageParser::recogniserText(text));
        // The header fields come from a second decoding of the raw message, and that cost belongs
        // to the figure.
        benchmark::DoNotOptimize(
            MailMessageParser::serviceName(text, MailMessageParser::headerFields(MailMessageParser::messageText(message))));
        benchmark::DoNotOptimize(MailMessageParser::recordID(MailMessageParser::emailIdentity(message, "user@qq.com")));
    }
    // Gives bytes per second: 10,000 iterations over a 2,000-byte mail count as 20,000,000 bytes.
    state.SetBytesProcessed(state.iterations() * message.size());
    state.SetItemsProcessed(state.iterations());
}

} // namespace

// Both ends are included, so there are five runs, one for each kind.
BENCHMARK(parse)->DenseRange(0, 4);
BENCHMARK_MAIN();
