import zelmar32
from zelmar32.testing import software_reader

image = {"card": "4406", "memory": [{"at": 8, "hex": "0000000F0F"}]}
with software_reader("4406", image=image) as path:
    with zelmar32.Reader(path) as reader:
        counter = reader.as_card("4406")
        counter.deduct(5)
        print(counter.value())
