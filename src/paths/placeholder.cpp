namespace paths {}
