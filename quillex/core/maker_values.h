#pragma once

// Addresses of the maker's services that the component composes or shows.

namespace quillex {

// Host of the streaming service behind "LinkEmbed" links.
inline constexpr char kStreamingHost[] = "stream.kestro.com";
// The instant-messaging home page: where the version notice sends the user for a newer component.
inline constexpr char kImHomePage[] = "http://im.kestro.com/";

} // namespace quillex
