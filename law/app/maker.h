#pragma once

// The maker's addresses, kept in one place.

namespace law::maker {

inline const char* const kWebSite = "http://www.lexora-law.cn/";
inline const char* const kShopPage = "http://shop.taobao.com/shop/view_shop.htm?user_number_id=lexora";

} // namespace law::maker
