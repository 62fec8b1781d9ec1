namespace progress {}
