print("fixtures placeholder")
