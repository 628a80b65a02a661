#pragma once

// The maker's addresses, kept in one place.

namespace law::maker {

inline const char* const kWebSite = "http://www.lexora-law.cn/";
inline const char* const kShopPage = "http://shop.taobao.com/shop/view_shop.htm?user_number_id=lexora";

// The update server: its IPv4 address, shown in the update window, and the database login, whose
// name is also the catalogue's.
inline const char* const kUpdateServerAddress = "198.51.100.37";
inline const char* const kUpdateServerLogin = "u3094718265";
inline const char* const kUpdateServerPassword = "58316094";

} // namespace law::maker
