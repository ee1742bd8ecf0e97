#include "TestMain.h"

#include <curl/curl.h>

void melo_test_init()
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
}
