namespace security {}
