/*
 * Calls curl's global init before tests, ends HTTP transfers afterwards.
 */
#include "TestMain.h"

#include <curl/curl.h>

#include "platform/http/HTTPGet.h"

void melo_test_init()
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

void melo_test_end()
{
    THTTPGet::EndTransfers();
}
