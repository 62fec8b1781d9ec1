namespace launcher {}
