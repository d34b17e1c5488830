#include "mail/mailer.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "util/crypto.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace qx {

namespace {

// Header values must not let a caller-supplied address or subject start new header lines.
std::string header_safe(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

std::string rfc2822_date(std::int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

struct Upload {
  const std::string* data;
  std::size_t pos = 0;
};

std::size_t read_cb(char* ptr, std::size_t size, std::size_t nmemb, void* userp) {
  auto* up = static_cast<Upload*>(userp);
  std::size_t n = std::min(size * nmemb, up->data->size() - up->pos);
  std::memcpy(ptr, up->data->data() + up->pos, n);
  up->pos += n;
  return n;
}

}  // namespace

Mailer::Mailer(std::string smtp_url, std::string outbox_dir, std::string from_address)
    : smtp_url_(std::move(smtp_url)), outbox_dir_(std::move(outbox_dir)), from_(std::move(from_address)) {}

std::string Mailer::render(const MailMessage& msg) const {
  std::string domain = from_.substr(from_.find('@') + 1);
  std::string text;
  text += "From: Quillox <" + header_safe(from_) + ">\r\n";
  text += "To: <" + header_safe(msg.to) + ">\r\n";
  text += "Subject: " + header_safe(msg.subject) + "\r\n";
  text += "Date: " + rfc2822_date(now_ms()) + "\r\n";
  text += "Message-ID: <" + random_id() + "@" + header_safe(domain) + ">\r\n";
  text += "MIME-Version: 1.0\r\n";
  text += "Content-Type: text/plain; charset=utf-8\r\n";
  text += "Content-Transfer-Encoding: 8bit\r\n\r\n";
  std::string body;
  for (std::size_t i = 0; i < msg.text.size(); ++i) {
    if (msg.text[i] == '\n' && (i == 0 || msg.text[i - 1] != '\r')) body += "\r\n";
    else body += msg.text[i];
  }
  text += body;
  if (body.size() < 2 || body.substr(body.size() - 2) != "\r\n") text += "\r\n";
  return text;
}

void Mailer::send(const MailMessage& msg) const {
  std::string data = render(msg);
  if (smtp_url_.empty()) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(outbox_dir_, ec);
    std::string name = iso_time(now_ms()) + "-" + random_id();
    for (auto& c : name)
      if (c == ':') c = '-';
    fs::path tmp = fs::path(outbox_dir_) / ("." + name + ".tmp");
    fs::path final_path = fs::path(outbox_dir_) / (name + ".eml");
    {
      std::ofstream out(tmp, std::ios::binary);
      out << data;
      if (!out) {
        log_line("error", "could not write mail to the outbox");
        return;
      }
    }
    // Renamed into place so a reader never sees half a message.
    fs::rename(tmp, final_path, ec);
    if (ec) log_line("error", "could not move mail into the outbox");
    return;
  }
  std::string url = smtp_url_, from = from_, to = msg.to;
  std::thread([url, from, to, data] {
    CURL* curl = curl_easy_init();
    if (!curl) return;
    Upload up{&data};
    curl_slist* rcpt = curl_slist_append(nullptr, ("<" + to + ">").c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, ("<" + from + ">").c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_cb);
    curl_easy_setopt(curl, CURLOPT_READDATA, &up);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    CURLcode rc = curl_easy_perform(curl);
    if (rc != CURLE_OK) log_line("error", std::string("mail delivery failed: ") + curl_easy_strerror(rc));
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(curl);
  }).detach();
}

}  // namespace qx
