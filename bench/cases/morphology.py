"""Grey-level morphology with square elements against scipy.ndimage."""
import velmora
from scipy import ndimage

from harness import case

for radius in (1, 5, 25):
    size = (2 * radius + 1,) * 2
    for name, peer in (("erode", ndimage.grey_erosion), ("dilate", ndimage.grey_dilation)):
        def make(dem, ctx, name=name, peer=peer, radius=radius, size=size):
            ours = getattr(velmora, f"morph_{name}")
            return {"velmora": lambda: ours(dem, radius),
                    f"scipy grey_{'erosion' if name == 'erode' else 'dilation'}":
                        lambda: peer(dem, size=size)}
        case(f"morph_{name} radius {radius}", group="morphology")(make)

for name, peer, label in (
        ("opening", ndimage.grey_opening, "grey_opening"),
        ("closing", ndimage.grey_closing, "grey_closing"),
        ("top_hat", ndimage.white_tophat, "white_tophat"),
        ("black_hat", ndimage.black_tophat, "black_tophat"),
        ("gradient", ndimage.morphological_gradient, "morphological_gradient")):
    def make(dem, ctx, name=name, peer=peer, label=label):
        ours = getattr(velmora, f"morph_{name}")
        return {"velmora": lambda: ours(dem, 5), f"scipy {label}": lambda: peer(dem, size=(11, 11))}
    case(f"morph_{name} radius 5", group="morphology")(make)
