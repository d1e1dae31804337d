/* Stands in for libcurl.so.4 where a test wants the HTTP library missing: a
   library of that name with none of its functions. */
int no_curl_stub_marker;
