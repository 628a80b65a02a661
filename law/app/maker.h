#pragma once

// The maker's addresses, kept in one place.

namespace law::maker {

inline const char* const kWebSite = "http://www.lexora-law.cn/";
inline const char* const kShopPage = "http://shop.taobao.com/shop/view_shop.htm?user_number_id=lexora";
inline const char* const kMailAddress = "service@lexora-law.cn";
inline const char* const kSiteLine = "Lexora法律法规网 www.lexora-law.cn";

// The feedback mail: the maker's mail server, the sender mailbox (also the login) and the mailbox
// that receives the reports; the web page that takes a report instead.
inline const char* const kMailServer = "mail.lexora-law.cn";
inline const char* const kFeedbackSender = "feedback@lexora-law.cn";
inline const char* const kFeedbackPassword = "morvel";
inline const char* const kFeedbackMailbox = "lawerror@lexora-law.cn";
inline const char* const kFeedbackPage = "http://www.lexora-law.cn/cgi-bin/feedbackinit?ID=2039";

// The update server offered by the settings window until the user enters another.
inline const char* const kUpdateServer = "update.lexora-law.cn";

// The update server: its IPv4 address, shown in the update window, and the database login, whose
// name is also the catalogue's.
inline const char* const kUpdateServerAddress = "198.51.100.37";
inline const char* const kUpdateServerLogin = "u3094718265";
inline const char* const kUpdateServerPassword = "58316094";

} // namespace law::maker
