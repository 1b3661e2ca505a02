#pragma once
// The baseline of the client benchmarks: one POST through libcurl with
// nothing around it (no origin check, no caps, no parsing), on a fresh handle.

#include <curl/curl.h>

#include <string>
#include <vector>

namespace murla::testing {

// The answer's status, or 0 when the exchange failed.
inline long bare_curl_post(const std::string& url, const std::vector<std::string>& headers, const std::string& body) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return 0;
  curl_slist* list = nullptr;
  for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
  std::string reply;
  auto discard = +[](char*, std::size_t size, std::size_t count, void* sink) {
    static_cast<std::string*>(sink)->append(size * count, ' ');
    return size * count;
  };
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return status;
}

}  // namespace murla::testing
